/*
 * Delivers rendered bytes and turns raw transport errors into print failures with a code and a
 * reason. One sender writes through the transport and classifies what goes wrong; the other looks
 * at the printer's type and hands the bytes either to the agent or to the direct sender it was
 * given.
 */
#include "tarvos/internal/pos/app/print/sender.h"

#include "tarvos/internal/platform/receipt/escpos/raw_writer.h"
#include "tarvos/internal/pos/domain/receipt/print_failure.h"

namespace tarvos::pos::app::print {

namespace receipt = ::tarvos::pos::domain::receipt;
using ::platform::Fail;

::platform::Error ClassifyTransportError(const ::platform::Error& error) {
  // The kinds are tested in turn, so an error that matched several would be reported as a timeout.
  if (error.Is(escpos::ErrPrinterTimeout)) return receipt::NewPrintFailure("PRINT_TCP_TIMEOUT", "TCP_TIMEOUT");
  if (error.Is(escpos::ErrTCPConnectFailed)) {
    return receipt::NewPrintFailure("PRINT_TCP_CONNECT_FAILED", "TCP_CONNECT_FAILED");
  }
  if (error.Is(escpos::ErrPrinterWriteFailed)) {
    return receipt::NewPrintFailure("PRINT_TCP_WRITE_FAILED", "TCP_WRITE_FAILED");
  }
  return receipt::NewPrintFailure(receipt::kCodePrintRoutingInvalid, receipt::kReasonPrinterNotFound);
}

::platform::Status RawSender::Send(const ::platform::Context& ctx, const escpos::PrinterConfig& config,
                                   std::string_view bytes) {
  if (auto written = escpos::WriteRaw(ctx, transport_, bytes, config); !written) {
    return Fail(ClassifyTransportError(written.error()));
  }
  return {};
}

::platform::Status DeliverySender::Send(const ::platform::Context& ctx, const escpos::PrinterConfig& config,
                                        std::string_view bytes) {
  // The agent gets the printer and target ids and the write timeout, but no address or port. Its
  // error is returned as it is, without passing through ClassifyTransportError.
  if (!adapterhost::ServedByAgent(config.type)) return direct_.Send(ctx, config, bytes);
  return agent_.Send(ctx,
                     adapterhost::AgentPrint{.printer_id = config.printer_id,
                                             .target_id = config.target_id,
                                             .write_timeout_ms = config.write_timeout_ms},
                     bytes);
}

}  // namespace tarvos::pos::app::print
