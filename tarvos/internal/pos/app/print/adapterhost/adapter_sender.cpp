/*
 * Turns one rendered print into one agent request: Send looks up the printer's binding, stamps the
 * target as dispatched, sends the bytes and translates the answer. The binding and client checks
 * come before the stamp, so a print they reject gets no dispatch time.
 */
#include "tarvos/internal/pos/app/print/adapterhost/adapter_sender.h"

#include "platform/agentlink/limits.h"
#include "platform/text/text.h"
#include "tarvos/internal/pos/app/print/adapterhost/adapter_error.h"
#include "tarvos/internal/pos/domain/receipt/print_failure.h"

namespace tarvos::pos::app::print::adapterhost {

namespace receipt = domain::receipt;
using ::platform::Fail;
using ::platform::text::IsBlank;
using ::platform::text::TrimSpace;

bool ServedByAgent(std::string_view printer_type) {
  return ::platform::text::AsciiLower(TrimSpace(printer_type)) == "usb";
}

::platform::Status AdapterSender::Send(const Context& ctx, const AgentPrint& print, std::string_view bytes) {
  auto not_found = [] {
    return Fail(receipt::NewPrintFailure(receipt::kCodePrintRoutingInvalid, receipt::kReasonPrinterNotFound));
  };
  if (repo_ == nullptr || IsBlank(print.printer_id)) return not_found();
  auto binding = repo_->GetPrinterPhysicalBinding(ctx, print.printer_id);
  // A binding for another transport, or one with a blank reference, counts the same as no binding.
  if (!binding || binding->transport != "usb" || IsBlank(binding->binding_ref)) return not_found();
  if (client_ == nullptr) {
    return Fail(receipt::NewPrintFailure(kCodeAgentOffline, receipt::kReasonAdapterUnavailable));
  }

  auto now = clock_.Now();
  // The time is stored before the exchange, and a failed write ends the print before any bytes go
  // out.
  if (!IsBlank(print.target_id)) {
    if (auto st = repo_->SetPrintJobTargetDispatchedAt(ctx, print.target_id, now, now); !st) return st;
  }
  std::string job_id(TrimSpace(print.target_id));
  // Without a target the id comes from the printer and the clock's tick count: printer "p1" at
  // tick 1700 gives "direct:p1:1700". Two such prints on one printer share an id only within the
  // same tick.
  if (job_id.empty()) {
    job_id = "direct:" + std::string(TrimSpace(print.printer_id)) + ":" +
             std::to_string(static_cast<int64_t>(now.time_since_epoch().count()));
  }
  const std::chrono::milliseconds limit = agentlink::RequestLimit(print.write_timeout_ms, std::chrono::seconds(5));

  agentlink::PrintSendPayload payload;
  payload.transport = "usb";
  payload.binding_ref = binding->binding_ref;
  payload.payload_base64 = agentlink::EncodeBase64(bytes);
  payload.timeout_ms = limit.count();
  payload.job_id = job_id;

  // The agent spends up to its limit on the device and then writes its store
  // before it answers: an answer that comes after the limit is still the
  // answer, and waiting less would end the session.
  auto answer = client_->SendPrint(ctx, payload, limit + agentlink::kAnswerMargin);
  // An error that carries a code keeps it, an empty code becomes "unknown", and an error with no
  // AdapterError detail becomes "agent_lost".
  if (!answer) {
    auto code = AdapterCode(answer.error());
    return Fail(receipt::NewPrintFailure(code ? (code->empty() ? std::string(kCodeUnknown) : *code)
                                              : std::string(kCodeAgentLost),
                                         receipt::kReasonAdapterUnavailable));
  }
  if (answer->status == "sent") return {};
  // The agent answered but did not print: its own code passes on with an empty reason.
  if (!answer->error_code.empty()) return Fail(receipt::NewPrintFailure(answer->error_code, ""));
  return Fail(receipt::NewPrintFailure(kCodeUnknown, receipt::kReasonAdapterDeliveryFailed));
}

}  // namespace tarvos::pos::app::print::adapterhost
