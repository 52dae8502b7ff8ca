// One printer as rendering and delivery see it, filled per delivery by the
// print processing; an in-memory value, never stored.
#pragma once

#include <cstdint>
#include <string>

#include "tarvos/internal/platform/receipt/escpos/render.h"

namespace tarvos::platform::receipt::escpos {

struct PrinterConfig {
  std::string printer_id{};
  std::string target_id{};  // the print job target being delivered
  std::string type{};       // "tcp" or "usb", compared trimmed and without case
  std::string address{};    // host name or IP address for "tcp"; the device path for "usb"
  int port = 0;           // 0 means 9100
  int64_t cpl = 0;        // characters per line; 0 or less means 48
  std::string printer_class{};
  std::string codepage{};        // "cp437" or "cp866"
  bool raster_only = false;    // the printer prints no text commands
  std::string paper_cut_type{};  // "full", "partial" or "none"
  int64_t connect_timeout_ms = 0;  // 0 or less: only the caller's context bounds the connect
  int64_t write_timeout_ms = 0;    // 0 or less: no write deadline of its own

  escpos::RenderOptions RenderOptions() const {
    return {.cpl = cpl, .raster_only = raster_only, .paper_cut_type = paper_cut_type, .codepage = codepage};
  }
};

}  // namespace tarvos::platform::receipt::escpos
