// The USB side of the printers: agent discovery and status, and the physical
// binding of a USB printer to a device the agent sees, with its print queue.
// The agent is asked before anything is stored and never inside a transaction.
#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/agentlink/limits.h"
#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/print/adapterhost/adapter_error.h"
#include "tarvos/internal/pos/app/print/log_fields.h"
#include "tarvos/internal/pos/app/print/printer_service.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/outbox_writer.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/receipt/kinds.h"
#include "tarvos/internal/pos/domain/receipt/print_failure.h"
#include "tarvos/internal/pos/domain/receipt/text.h"

namespace tarvos::pos::app::print {

namespace agentlink = ::platform::agentlink;
namespace domain = ::tarvos::pos::domain;
namespace receipt = ::tarvos::pos::domain::receipt;
using ::platform::Fail;
using ::platform::text::IsBlank;
using ::platform::text::TrimmedOrAbsent;
using ::platform::text::TrimSpace;
using ::tarvos::platform::logging::MaskID;
using receipt::LowerTrim;
using shared::Audit;

namespace {

// Audit object type shared by the binding read, bind, queue update and delete; discovery and
// status name hardware objects instead.
constexpr std::string_view kBindingObject = "printer_physical_binding";
// Handed to RequestLimit as the default beside the asked timeout, for discovery and queue requests
// alike, so both change together with this value.
constexpr std::chrono::milliseconds kDefaultAgentWait{10000};
// The one status word the bind takes as success. An answer with another word is a failure even
// though the call over the link worked.
constexpr std::string_view kQueueReady = "ready";
// The matching word for the queue update. The two are not interchangeable: an update answered with
// "ready" is treated as failed.
constexpr std::string_view kQueueUpdated = "updated";

// The text arguments share one type, so a swapped pair still compiles: the order is action, object
// type, object id, then direction ("read", "write" or "delete"). The operation is the same for all
// audits built here.
Audit BindingAudit(std::string_view action, std::string_view object, std::string_view object_id,
                std::string_view direction, const shared::CommandMeta& meta) {
  return Audit{std::string(kEdgePrintOperation), std::string(action),    std::string(object),
               std::string(object_id),       std::string(direction), meta};
}

// A blank kind is the one agent there is.
std::string AdapterKind(std::string_view kind) {
  // Outer spaces are dropped but the case is kept, so a kind that differs from the supported one
  // only in case is passed on as given and the callers reject it as unsupported.
  std::string trimmed(TrimSpace(kind));
  return trimmed.empty() ? std::string(receipt::kAdapterKindQuillon) : trimmed;
}

// The agent's limit for a discovery: timeout_ms, cut to the most either side
// accepts before any deadline is built from it.
std::chrono::milliseconds AgentLimit(int64_t timeout_ms) {
  return agentlink::RequestLimit(timeout_ms, kDefaultAgentWait);
}

// How long a queue request is waited for: as asked, but never less than the
// agent's own bound on it plus its margin, so a slow print system fails the
// request and not the link.
std::chrono::milliseconds QueueWait(int64_t timeout_ms) {
  // The agent's bound plus margin acts as a floor. If the two came to 40 s, a request asking for 5
  // s would still wait 40 s, and one allowed 60 s would wait 60 s. The bind passes 0 and so relies
  // on the default and this floor.
  return std::max(agentlink::RequestLimit(timeout_ms, kDefaultAgentWait),
                  agentlink::kQueueRequestLimit + agentlink::kAnswerMargin);
}

::platform::Error UnsupportedKind() { return domain::Errorf(domain::ErrInvalidOperation, "unsupported adapter kind"); }

::platform::Error AgentOffline() {
  // Returned where agent_ is null, before a request is sent, so the print system was not touched.
  // It shares its reason with AgentFailure and differs from it by code.
  return receipt::NewPrintFailure(adapterhost::kCodeAgentOffline, receipt::kReasonAdapterUnavailable);
}

// A link error as a print failure named by the link's code; a failure
// without one means the link broke.
::platform::Error AgentFailure(const ::platform::Error& err) {
  // Covers calls where no answer came back. An empty code counts as no code, so the failure still
  // carries a name that callers can act on.
  auto code = adapterhost::AdapterCode(err);
  return receipt::NewPrintFailure(code && !code->empty() ? *code : std::string(adapterhost::kCodeAgentLost),
                                  receipt::kReasonAdapterUnavailable);
}

::platform::Error QueueFailure(const agentlink::QueueResultPayload& answer) {
  // Here the link worked and the agent answered with a status other than the expected one, hence
  // the delivery reason and not the unavailable one. An answer without an error code gets the
  // unknown code, so the failure is not left unnamed.
  return receipt::NewPrintFailure(answer.error_code.empty() ? std::string(adapterhost::kCodeUnknown)
                                                            : answer.error_code,
                                  receipt::kReasonAdapterDeliveryFailed);
}

// Vendor and model are optional for a device and go through PutOmitEmpty; the other keys are
// written with Put. A reader of the event should therefore not count on the two display keys being
// there.
wire::Json DiscoveryPayload(std::string_view node_device_id, std::string_view kind,
                            const agentlink::DiscoveredDevice& d) {
  wire::Json j = wire::Json::object();
  wire::Put(j, "node_device_id", node_device_id);
  wire::Put(j, "adapter_kind", kind);
  wire::Put(j, "binding_ref", d.binding_ref);
  wire::Put(j, "transport", d.transport);
  wire::PutOmitEmpty(j, "display_vendor", d.display_vendor);
  wire::PutOmitEmpty(j, "display_model", d.display_model);
  wire::Put(j, "display_label", d.display_label);
  wire::Put(j, "seen_at", d.seen_at);
  return j;
}

}  // namespace

// Shared guard of bind, queue update and delete: the printer must pass PrinterForOperator, be
// active and be of the USB type. The type is compared trimmed and in lower case, so stored spacing
// or case does not matter. The binding read skips this guard, so a deactivated printer's binding
// can still be looked at but not changed.
Result<receipt::Printer> PrinterService::UsbPrinterForOperator(const Context& ctx, std::string_view restaurant_id,
                                                               std::string_view printer_id) {
  auto printer = PrinterForOperator(ctx, restaurant_id, printer_id);
  if (!printer) return printer;
  if (!printer->is_active || LowerTrim(printer->type) != receipt::kPrinterTypeUSB) {
    return std::unexpected(domain::Errorf(domain::ErrInvalidOperation, "usb printer is required"));
  }
  return printer;
}

// Asks the agent for the devices first and then records one event per usable device, each in a
// transaction of its own. The agent call may last as long as its whole limit, so it must stay
// ahead of the transactions and not move into one.
Result<std::vector<agentlink::DiscoveredDevice>> PrinterService::DiscoverAdapterDevicesAsOperator(
    const Context& ctx, DiscoverAdapterDevicesCommand command) {
  using Devices = std::vector<agentlink::DiscoveredDevice>;
  // Resolved before the audits are written, so they show the kind that is really used and not the
  // blank the caller may have sent.
  const std::string kind = AdapterKind(command.adapter_kind);
  // A request that asks for neither still scans USB, the only thing the agent sees.
  const bool scan_usb = command.scan_usb || !command.scan_network;
  const Audit audit = BindingAudit("print_adapter.discover", "hardware_device", "", "read", command.meta);
  // Failure exits go through here so that none returns without an audit line. The error is audited
  // first and moved into the result afterwards; the other order would log a moved-from error.
  auto fail = [&](std::string_view line, ::platform::Error err, shared::Attrs attrs = {}) -> Result<Devices> {
    shared::AuditOutcome(line, std::move(attrs), audit, err);
    return std::unexpected(std::move(err));
  };
  // Written before the permission check, so a denied request leaves a trace too. Ports and targets
  // are logged as counts, not as values.
  shared::AuditAttempt("print adapter discovery requested",
                       {{"adapter_kind", kind},
                        {"scan_usb", scan_usb},
                        {"scan_network", command.scan_network},
                        {"network_port_count", command.network_ports.size()},
                        {"network_target_count", command.network_targets.size()}},
                       audit);
  auto op = Gate(ctx, command.meta, kPermissionPrintRoutingView);
  if (!op) return fail("print adapter discovery denied", op.error());
  // The missing agent is checked before the kind, so without an agent an unsupported kind is also
  // answered as offline.
  if (agent_ == nullptr) return fail("print adapter discovery failed", AgentOffline());
  if (kind != receipt::kAdapterKindQuillon) {
    return fail("print adapter discovery rejected", UnsupportedKind(), {{"adapter_kind", kind}});
  }

  // One limit serves both sides: the agent gets it as timeout_ms, and this side waits for it plus
  // the answer margin. Taking the raw command value for either would let the two deadlines drift
  // apart.
  const auto limit = AgentLimit(command.timeout_ms);
  agentlink::DiscoverRequestPayload request{.scan_usb = scan_usb,
                                            .scan_network = command.scan_network,
                                            .network_ports = command.network_ports,
                                            .network_targets = command.network_targets,
                                            .timeout_ms = limit.count()};
  // The agent answers within its limit; the margin covers its store work.
  auto found = agent_->Discover(ctx, request, limit + agentlink::kAnswerMargin);
  if (!found) return fail("print adapter discovery failed", AgentFailure(found.error()), {{"adapter_kind", kind}});

  const std::string node = shared::EffectiveNodeDeviceID(command.meta);
  size_t events = 0;
  for (const auto& device : found->devices) {
    // The reference becomes the event's aggregate id, so a device without one cannot be recorded.
    // It stays in the returned list: three devices with one blank reference give a device_count of
    // 3 and two events.
    if (IsBlank(device.binding_ref)) continue;
    shared::OutboxWrite write;
    write.meta = command.meta;
    write.meta.command_id.clear();  // a new command id per event
    write.restaurant_id = op->restaurant_id;
    write.aggregate_type = "HardwareDevice";
    write.aggregate_id = device.binding_ref;
    write.event_type = "HardwareDeviceDiscovered";
    write.payload = DiscoveryPayload(node, kind, device);
    events++;
    // One transaction per event: its local row and its outbox row go
    // together; the events written before a failure stay.
    auto written = tx_.WithinTx(ctx, [&](const Context& tx) {
      return shared::WriteOutbox(tx, repo_.outbox, repo_.events, ids_, clock_, std::move(write));
    });
    // The first failed write ends the loop, and the caller gets the error in place of the device
    // list although the scan itself succeeded.
    if (!written) {
      return fail("print adapter discovery failed", written.error(),
                  {{"adapter_kind", kind}, {"device_count", found->devices.size()}, {"outbox_event_count", events}});
    }
  }
  shared::AuditSuccess("print adapter discovery completed",
                       {{"adapter_kind", kind}, {"device_count", found->devices.size()}, {"outbox_event_count", events}},
                       audit);
  // The success audit above reads the size of this list, so the move has to come last.
  return std::move(found->devices);
}

// Reports the agent's state without sending a print or queue request. The operator is needed here
// only for the permission check; no restaurant data is read.
Result<adapterhost::RuntimeStatus> PrinterService::GetAdapterStatusAsOperator(const Context& ctx,
                                                                              std::string_view adapter_kind,
                                                                              const shared::CommandMeta& meta) {
  const std::string kind = AdapterKind(adapter_kind);
  const Audit audit = BindingAudit("print_adapter.status", "hardware_adapter", kind, "read", meta);
  shared::AuditTrace("print adapter status requested", {}, audit);
  auto op = Gate(ctx, meta, kPermissionPrintRoutingView);
  if (!op) {
    shared::AuditOutcome("print adapter status denied", {}, audit, op.error());
    return std::unexpected(op.error());
  }
  if (kind != receipt::kAdapterKindQuillon) {
    ::platform::Error err = UnsupportedKind();
    shared::AuditOutcome("print adapter status rejected", {{"adapter_kind", kind}}, audit, err);
    return std::unexpected(std::move(err));
  }
  // A missing agent is an answer here and not an error: the status stays offline and the call
  // succeeds, unlike discovery and the queue calls, which fail with AgentOffline.
  adapterhost::RuntimeStatus status{.kind = kind, .status = std::string(adapterhost::kStatusOffline)};
  if (agent_ != nullptr) status = agent_->AdapterStatus(kind);
  shared::AuditSuccess("print adapter status completed", {{"adapter_kind", kind}, {"adapter_status", status.status}},
                       audit);
  return status;
}

// Reads the stored binding only and does not ask the agent, so it works while the agent is offline
// and says nothing about whether the device is still plugged in.
Result<receipt::PrinterPhysicalBinding> PrinterService::GetPrinterPhysicalBindingAsOperator(
    const Context& ctx, std::string_view printer_id, const shared::CommandMeta& meta) {
  using Binding = receipt::PrinterPhysicalBinding;
  const Audit audit = BindingAudit("printer_binding.read", kBindingObject, printer_id, "read", meta);
  auto fail = [&](std::string_view line, ::platform::Error err) -> Result<Binding> {
    shared::AuditOutcome(line, {}, audit, err);
    return std::unexpected(std::move(err));
  };
  shared::AuditTrace("printer physical binding read requested", {}, audit);
  auto op = Gate(ctx, meta, kPermissionPrintRoutingView);
  if (!op) return fail("printer physical binding read denied", op.error());
  // Loads the printer directly and not through UsbPrinterForOperator, so an inactive or non-USB
  // printer is accepted too.
  auto printer = repo_.printers.GetReceiptPrinter(ctx, TrimSpace(printer_id));
  if (!printer) return fail("printer physical binding read failed", printer.error());
  // With the direct load, this comparison is what keeps an operator from reading the binding of
  // another restaurant's printer. It must stay ahead of the binding lookup.
  if (printer->restaurant_id != op->restaurant_id) {
    return fail("printer physical binding read denied", ::platform::Error(domain::ErrForbidden));
  }
  auto binding = repo_.printers.GetPrinterPhysicalBinding(ctx, printer->id);
  // The lookup error, such as for a printer without a binding, is returned as it is. The audit
  // line still reads completed and carries the error as its outcome.
  if (!binding) {
    shared::AuditOutcome("printer physical binding read completed", {{"printer_id", MaskID(printer->id)}}, audit,
                         binding.error());
  } else {
    shared::AuditSuccess("printer physical binding read completed",
                         {{"printer_id", MaskID(printer->id)}, {"adapter_kind", binding->adapter_kind}}, audit);
  }
  return binding;
}

// Checks permission, printer, reference, agent and kind, then has the agent make the queue ready,
// and stores the binding only after that. The order means a stored binding had a working queue at
// the time it was made.
Result<receipt::PrinterPhysicalBinding> PrinterService::BindPrinterPhysicalDeviceAsOperator(
    const Context& ctx, std::string_view printer_id, BindPrinterPhysicalDeviceCommand command) {
  using Binding = receipt::PrinterPhysicalBinding;
  const std::string kind = AdapterKind(command.adapter_kind);
  const Audit audit = BindingAudit("printer_binding.bind", kBindingObject, printer_id, "write", command.meta);
  auto fail = [&](std::string_view line, ::platform::Error err, shared::Attrs attrs = {}) -> Result<Binding> {
    shared::AuditOutcome(line, std::move(attrs), audit, err);
    return std::unexpected(std::move(err));
  };
  // Records only whether the reference and the names were given, not their text.
  shared::AuditAttempt("printer physical binding requested",
                       {{"adapter_kind", kind},
                        {"binding_ref_provided", !IsBlank(command.binding_ref)},
                        {"queue_name_provided", !IsBlank(command.queue_name)},
                        {"driver_name_provided", !IsBlank(command.driver_name)}},
                       audit);
  auto op = Gate(ctx, command.meta, kPermissionPrintRoutingManage);
  if (!op) return fail("printer physical binding denied", op.error());
  auto printer = UsbPrinterForOperator(ctx, op->restaurant_id, printer_id);
  if (!printer) return fail("printer physical binding rejected", printer.error());
  if (IsBlank(command.binding_ref)) {
    return fail("printer physical binding rejected",
                domain::Errorf(domain::ErrInvalidOperation, "binding_ref is required"));
  }
  if (agent_ == nullptr) return fail("printer physical binding failed", AgentOffline());
  if (kind != receipt::kAdapterKindQuillon) return fail("printer physical binding rejected", UnsupportedKind());

  // One trimmed copy goes both to the agent and into the stored binding. A later queue update
  // sends the stored reference, so the two must be the same text.
  const std::string binding_ref(TrimSpace(command.binding_ref));
  // Blank queue and driver names reach the agent as empty strings and are not rejected here.
  auto answer = agent_->EnsureQueue(ctx,
                                    agentlink::QueueEnsurePayload{.binding_ref = binding_ref,
                                                                  .queue_name = std::string(TrimSpace(command.queue_name)),
                                                                  .driver_name = std::string(TrimSpace(command.driver_name))},
                                    QueueWait(0));
  // Two layers can fail: this one means no usable answer came back, the status check below means
  // the agent answered but the queue is not ready.
  if (!answer) return fail("printer physical binding failed", AgentFailure(answer.error()), {{"adapter_kind", kind}});
  if (answer->status != kQueueReady) {
    // Nothing is stored: the earlier binding stays.
    return fail("printer physical binding failed", QueueFailure(*answer),
                {{"adapter_kind", kind}, {"queue_status", answer->status}});
  }

  // The queue and driver names are not copied into the binding. That is why a later queue update
  // takes the names from its command and only the reference from storage.
  Binding binding;
  binding.printer_id = printer->id;
  binding.adapter_kind = kind;
  binding.binding_ref = binding_ref;
  // Can be fixed because UsbPrinterForOperator has let only a USB printer through.
  binding.transport = std::string(receipt::kBindingTransportUSB);
  // A blank label is stored as absent and not as an empty text; the employee id below is treated
  // the same way.
  binding.display_label = TrimmedOrAbsent(command.display_label);
  binding.bound_at = clock_.Now();
  binding.bound_by_employee_id = TrimmedOrAbsent(op->employee_id);
  // The outcome of the store goes into the audit below, so a failed write is logged with its error
  // and then returned to the caller.
  auto stored = repo_.printers.ReplacePrinterPhysicalBinding(ctx, binding);
  shared::AuditLifecycleOutcome("printer physical binding completed",
                                {{"printer_id", MaskID(printer->id)},
                                 {"adapter_kind", kind},
                                 {"transport", binding.transport},
                                 {"queue_status", answer->status}},
                                audit, shared::ErrorOf(stored));
  return stored;
}

// Changes the print queue of a printer that is already bound. Nothing is written to the store
// here: the binding is read to find the device, and the change happens at the agent.
Result<receipt::PrinterPhysicalBinding> PrinterService::UpdatePrinterQueueAsOperator(
    const Context& ctx, std::string_view printer_id, UpdatePrinterQueueCommand command) {
  using Binding = receipt::PrinterPhysicalBinding;
  const Audit audit = BindingAudit("printer_binding.update_queue", kBindingObject, printer_id, "write", command.meta);
  auto fail = [&](std::string_view line, ::platform::Error err, shared::Attrs attrs = {}) -> Result<Binding> {
    shared::AuditOutcome(line, std::move(attrs), audit, err);
    return std::unexpected(std::move(err));
  };
  shared::AuditAttempt("printer queue update requested",
                       {{"queue_name_provided", !IsBlank(command.queue_name)},
                        {"new_queue_name_provided", !IsBlank(command.new_queue_name)},
                        {"driver_name_provided", !IsBlank(command.driver_name)}},
                       audit);
  auto op = Gate(ctx, command.meta, kPermissionPrintRoutingManage);
  if (!op) return fail("printer queue update denied", op.error());
  auto printer = UsbPrinterForOperator(ctx, op->restaurant_id, printer_id);
  if (!printer) return fail("printer queue update rejected", printer.error());
  // A printer that was never bound stops here with the lookup's error, before the agent is checked
  // or asked.
  auto binding = repo_.printers.GetPrinterPhysicalBinding(ctx, printer->id);
  if (!binding) return fail("printer queue update failed", binding.error());
  if (agent_ == nullptr) return fail("printer queue update failed", AgentOffline());

  const shared::Attrs kind_attr = {{"adapter_kind", binding->adapter_kind}};
  // The reference comes from the stored binding, so the caller cannot aim the update at another
  // device. The three names come from the command, trimmed, and may be empty.
  auto answer = agent_->UpdateQueue(
      ctx,
      agentlink::QueueUpdatePayload{.binding_ref = binding->binding_ref,
                                    .queue_name = std::string(TrimSpace(command.queue_name)),
                                    .new_queue_name = std::string(TrimSpace(command.new_queue_name)),
                                    .driver_name = std::string(TrimSpace(command.driver_name))},
      QueueWait(command.timeout_ms));
  if (!answer) return fail("printer queue update failed", AgentFailure(answer.error()), kind_attr);
  if (answer->status != kQueueUpdated) {
    return fail("printer queue update failed", QueueFailure(*answer),
                {{"adapter_kind", binding->adapter_kind}, {"queue_status", answer->status}});
  }
  shared::AuditLifecycle("printer queue update completed",
                         {{"printer_id", MaskID(printer->id)},
                          {"adapter_kind", binding->adapter_kind},
                          {"queue_status", answer->status}},
                         audit);
  // Still the binding read before the agent call; the update changes none of the fields the bind
  // sets, so it needs no second read.
  return binding;
}

// Removes the stored binding and works without an agent, so a printer can be unbound while its
// device or the agent is gone. The USB guard applies, so an inactive printer has to be active
// again before its binding can be deleted.
Status PrinterService::DeletePrinterPhysicalBindingAsOperator(const Context& ctx, std::string_view printer_id,
                                                              const shared::CommandMeta& meta) {
  const Audit audit = BindingAudit("printer_binding.delete", kBindingObject, printer_id, "delete", meta);
  auto fail = [&](std::string_view line, ::platform::Error err) -> Status {
    shared::AuditOutcome(line, {}, audit, err);
    return Fail(std::move(err));
  };
  shared::AuditAttempt("printer physical binding delete requested", {}, audit);
  auto op = Gate(ctx, meta, kPermissionPrintRoutingManage);
  if (!op) return fail("printer physical binding delete denied", op.error());
  auto printer = UsbPrinterForOperator(ctx, op->restaurant_id, printer_id);
  if (!printer) return fail("printer physical binding delete rejected", printer.error());
  // The agent is not asked: its queue stays for a later binding.
  Status deleted = repo_.printers.DeletePrinterPhysicalBinding(ctx, printer->id);
  shared::AuditLifecycleOutcome("printer physical binding delete completed", {{"printer_id", MaskID(printer->id)}},
                                audit, shared::ErrorOf(deleted));
  // The audit above has recorded the outcome either way; the store's error reaches the caller
  // unchanged.
  return deleted;
}

}  // namespace tarvos::pos::app::print
