// Sends a rendered receipt straight to a printer: raw TCP (port 9100 by
// default) or a local device path, through a Transport. Nothing is read back:
// success means the connection took every byte. No retries here; the print
// processing decides. Each call opens and closes its own connection.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "tarvos/internal/platform/receipt/escpos/printer_config.h"
#include "tarvos/internal/platform/receipt/escpos/transport.h"

namespace tarvos::platform::receipt::escpos {

// The delivery's failure kinds, tested by identity through any wrapping.
inline constexpr ::platform::Sentinel ErrPrinterTimeout{"escpos: printer operation timed out"};
inline constexpr ::platform::Sentinel ErrTCPConnectFailed{"escpos: tcp connect failed"};
inline constexpr ::platform::Sentinel ErrPrinterWriteFailed{"escpos: printer write failed"};

inline constexpr int kDefaultRawPort = 9100;

// "address:port", the port 9100 when 0; an address with a colon is taken as
// an IPv6 literal and bracketed. The address is used as given.
std::string DialAddress(std::string_view address, int port);

// A writable connection to the configured printer.
::platform::Result<std::unique_ptr<Connection>> Open(const ::platform::Context& ctx, Transport& transport,
                                                     const PrinterConfig& config);

// Opens, writes all bytes in one write, closes (on every way out).
::platform::Status WriteRaw(const ::platform::Context& ctx, Transport& transport, std::string_view bytes,
                            const PrinterConfig& config);

}  // namespace tarvos::platform::receipt::escpos
