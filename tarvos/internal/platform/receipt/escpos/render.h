// The ESC/POS renderer: receipt blocks to the bytes of one receipt. Pure (no
// I/O); every call has its own state, so renders may run at once.
#pragma once

#include <cstdint>
#include <string>

#include "platform/errors/error.h"
#include "tarvos/internal/platform/receipt/ir/ir.h"

namespace tarvos::platform::receipt::escpos {

// How one printer prints; PrinterConfig::RenderOptions() fills it.
struct RenderOptions {
  int64_t cpl = 0;             // characters per line; below 1 means 48
  bool raster_only = false;    // the printer takes no text commands
  std::string paper_cut_type{};  // "none", "partial"; anything else cuts fully
  std::string codepage{};        // "cp866"; anything else prints as "cp437"
};

// Guards against templates that would make a receipt no printer can take.
inline constexpr int64_t kMaxLineWidth = 4096;                // characters
inline constexpr size_t kMaxReceiptBytes = size_t{16} << 20;  // 16 MiB

// The receipt's bytes (a std::string used as a byte buffer): the printer is
// reset, the code page selected, then each block in order; nothing is added
// at the end. The first failure stops it and no bytes come back. A QR payload
// or barcode data the code page cannot hold fails wrapping ErrUnsupportedRune;
// text lines never fail on a character (they print "?").
::platform::Result<std::string> Render(const ir::Blocks& blocks, const RenderOptions& options);

}  // namespace tarvos::platform::receipt::escpos
