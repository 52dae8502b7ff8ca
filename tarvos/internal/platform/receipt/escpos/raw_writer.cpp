/*
 * Opens a connection for the configured printer type, sends the bytes and sorts failures into
 * kinds a caller can test. Opening checks the type and address before it touches the transport, so
 * a bad configuration causes no traffic. Connect and write failures share one timeout test, which
 * looks at the caller's context as well as at the error.
 */
#include "tarvos/internal/platform/receipt/escpos/raw_writer.h"

#include <fmt/format.h>

#include "platform/errors/quote.h"
#include "platform/text/text.h"

namespace tarvos::platform::receipt::escpos {
namespace {

using ::platform::Error;
using ::platform::Fail;

bool IsBlank(std::string_view text) { return ::platform::text::TrimUnicodeSpace(text).empty(); }

// A deadline of the caller's context or a time limit of the transport.
bool IsTimeout(const ::platform::Context& ctx, const Error& error) {
  // The context is asked first, so once the caller's deadline has passed the failure counts as a
  // timeout whatever error came back. A cancelled context does not count as one.
  auto ended = ctx.Err();
  if (ended && ended->Is(::platform::kDeadlineExceeded)) return true;
  return error.Is(ErrNetworkTimeout);
}

::platform::Result<std::unique_ptr<Connection>> OpenTCP(const ::platform::Context& ctx, Transport& transport,
                                                        const PrinterConfig& config) {
  // Trimming serves this check only; the address itself goes on untrimmed.
  if (IsBlank(config.address)) return Fail("printer tcp address is required");
  std::string address = DialAddress(config.address, config.port);
  std::optional<std::chrono::milliseconds> timeout;
  if (config.connect_timeout_ms > 0) timeout = std::chrono::milliseconds(config.connect_timeout_ms);
  auto connection = transport.DialTCP(ctx, address, timeout);
  if (connection) return connection;
  const ::platform::Sentinel& kind = IsTimeout(ctx, connection.error()) ? ErrPrinterTimeout : ErrTCPConnectFailed;
  return Fail(Error::Of(kind, fmt::format("connect tcp printer {}: {}", address, connection.error().Text())));
}

}  // namespace

std::string DialAddress(std::string_view address, int port) {
  if (port == 0) port = kDefaultRawPort;
  // The brackets keep the port apart from the colons of the address: "::1" with port 0 becomes
  // "[::1]:9100".
  if (address.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", address, port);
  return fmt::format("{}:{}", address, port);
}

::platform::Result<std::unique_ptr<Connection>> Open(const ::platform::Context& ctx, Transport& transport,
                                                     const PrinterConfig& config) {
  std::string type = ::platform::text::AsciiLower(::platform::text::TrimSpace(config.type));
  if (type == "tcp") return OpenTCP(ctx, transport, config);
  if (type == "usb") {
    if (IsBlank(config.address)) return Fail("printer usb address is required");
    auto device = transport.OpenDevice(config.address);
    // Wrapping puts the path before the transport's error but adds none of the printer kinds,
    // unlike a failed TCP connect.
    if (!device) return Fail(Error::Wrap(device.error(), fmt::format("open usb printer {}: ", config.address)));
    return device;
  }
  return Fail("unsupported printer type " + ::platform::Quote(config.type));
}

::platform::Status WriteRaw(const ::platform::Context& ctx, Transport& transport, std::string_view bytes,
                            const PrinterConfig& config) {
  auto connection = Open(ctx, transport, config);
  // Passed on unchanged, since Open has already given the error its text and kind.
  if (!connection) return Fail(connection.error());
  if (config.write_timeout_ms > 0) {
    // A connection that cannot hold a deadline is still bounded by ctx.
    (void)(*connection)->SetWriteDeadline(std::chrono::steady_clock::now() +
                                          std::chrono::milliseconds(config.write_timeout_ms));
  }
  // The result is kept so that the connection is closed before success or failure is decided.
  auto written = (*connection)->Write(ctx, bytes);
  (*connection)->Close();
  if (written) return {};
  const ::platform::Sentinel& kind = IsTimeout(ctx, written.error()) ? ErrPrinterTimeout : ErrPrinterWriteFailed;
  return Fail(Error::Of(kind, "printer write: " + written.error().Text()));
}

}  // namespace tarvos::platform::receipt::escpos
