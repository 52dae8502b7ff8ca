// The Linux side of the raw printer writer's seam: non-blocking TCP sockets
// and device files, every wait a poll that ends at the time limit or when the
// caller's context ends. Thread-safe: it holds no state; each connection
// belongs to the caller that opened it.
#pragma once

#include "tarvos/internal/platform/receipt/escpos/transport.h"

namespace tarvos::platform::receipt::printerio {

class LinuxTransport final : public escpos::Transport {
 public:
  ::platform::Result<std::unique_ptr<escpos::Connection>> DialTCP(
      const ::platform::Context& ctx, std::string_view address,
      std::optional<std::chrono::milliseconds> connect_timeout) override;
  ::platform::Result<std::unique_ptr<escpos::Connection>> OpenDevice(const std::string& path) override;
};

}  // namespace tarvos::platform::receipt::printerio
