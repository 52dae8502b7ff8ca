// Edge printers: create, change and deactivate a restaurant's printers, each
// change stored with its event in one transaction, and the test print.
#include <utility>

#include "platform/text/text.h"
#include "platform/clock/rfc3339.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/platform/receipt/escpos/render.h"
#include "tarvos/internal/pos/app/print/log_fields.h"
#include "tarvos/internal/pos/app/print/printer_service.h"
#include "tarvos/internal/pos/app/print/processing.h"
#include "tarvos/internal/pos/app/print/test_page.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/app/shared/outbox_writer.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/receipt/kinds.h"
#include "tarvos/internal/pos/domain/receipt/text.h"

namespace tarvos::pos::app::print {

namespace domain = ::tarvos::pos::domain;
namespace receipt = ::tarvos::pos::domain::receipt;
using ::platform::Fail;
using ::platform::text::IsBlank;
using ::platform::text::TrimSpace;
using ::platform::clock::FormatRFC3339;
using ::tarvos::platform::logging::MaskID;
using receipt::LowerTrim;
using shared::Audit;
using shared::ErrorOf;

namespace {

// Builds the audit record shared by an operation's attempt and outcome lines. The printer id is
// blank for a create, which fills it in once the store has been tried.
Audit PrinterAudit(std::string_view action, std::string_view printer_id, std::string_view direction,
                   const shared::CommandMeta& meta) {
  return Audit{std::string(kEdgePrintOperation), std::string(action),    "receipt_printer",
               std::string(printer_id),      std::string(direction), meta};
}

// The name and USB rules run before Printer::Validate, so their messages win when several things
// are wrong. The type is compared as it stands, which is why types from a command are lower-cased
// before they get here. For USB a port alone is enough to be refused, even with a blank address.
Status ValidateEdgePrinter(const receipt::Printer& p) {
  if (IsBlank(p.name)) return domain::Refuse(domain::ErrInvalidOperation, "printer name is required");
  if (p.type == receipt::kPrinterTypeUSB && (!IsBlank(p.address) || p.port)) {
    return domain::Refuse(domain::ErrInvalidOperation, "usb printer must not carry manual address/port; use physical binding");
  }
  return p.Validate();
}

}  // namespace

PrinterService::PrinterService(PrinterServicePorts repo, ::tarvos::platform::tx::Manager& tx,
                               const ::platform::idgen::Generator& ids,
                               const ::platform::clock::Clock& clock, Sender& sender,
                               adapterhost::AdapterClient* agent)
    : repo_(repo), tx_(tx), ids_(ids), clock_(clock), sender_(sender), agent_(agent) {}

// Checks the session and the permission, and returns the operator's restaurant and employee id.
// The restaurant comes from the employee record and not from the request, so a caller cannot name
// another one.
Result<PrinterService::Operator> PrinterService::Gate(const Context& ctx, const shared::CommandMeta& meta,
                                                      std::string_view permission) {
  auto op = shared::EnsureOperatorSession(ctx, repo_.staff, meta, {std::string(permission)});
  if (!op) return std::unexpected(op.error());
  // No operator, no restaurant to scope the printers to.
  if (!*op) return std::unexpected(domain::Errorf(domain::ErrForbidden, "operator session is required"));
  return Operator{(*op)->employee.restaurant_id, std::string(TrimSpace((*op)->employee.id))};
}

// Loads the printer and refuses one of another restaurant with ErrForbidden; a failed lookup is
// passed on unchanged. The methods that take a printer id from outside go through here before they
// touch the printer.
Result<receipt::Printer> PrinterService::PrinterForOperator(const Context& ctx, std::string_view restaurant_id,
                                                            std::string_view printer_id) {
  auto printer = repo_.printers.GetReceiptPrinter(ctx, TrimSpace(printer_id));
  if (!printer) return printer;
  if (printer->restaurant_id != restaurant_id) return std::unexpected(::platform::Error(domain::ErrForbidden));
  return printer;
}

// Looks through the restaurant's routes for an active one that points at this printer; inactive
// routes do not hold it back. Callers pass the transaction's context, so the answer belongs to the
// same transaction as the write that follows. If the routes cannot be listed the error is
// returned, and the printer stays active.
Status PrinterService::EnsureNoActiveRoutes(const Context& ctx, std::string_view restaurant_id,
                                            std::string_view printer_id) {
  auto routes = repo_.routes.ListPrintRoutes(ctx, restaurant_id);
  if (!routes) return Fail(routes.error());
  for (const auto& route : *routes) {
    if (route.is_active && route.printer_id == printer_id) {
      return Fail(domain::Errorf(domain::ErrInvariantViolation, "printer has active print routes; disable routes first"));
    }
  }
  return {};
}

// Writes the full state of the printer, not just the changed fields, so create, update and
// deactivate share one event type. It must get the transaction's context, or the event would not
// stand or fall with the row.
Status PrinterService::EmitEdgePrinterUpserted(const Context& ctx, const receipt::Printer& p,
                                               const shared::CommandMeta& meta) {
  wire::Json payload = wire::Json::object();
  wire::Put(payload, "id", p.id);
  wire::Put(payload, "restaurant_id", p.restaurant_id);
  wire::Put(payload, "node_device_id", shared::EffectiveNodeDeviceID(meta));
  wire::Put(payload, "name", p.name);
  wire::Put(payload, "type", p.type);
  wire::PutOmitEmpty(payload, "address", p.address);
  wire::PutOptional(payload, "port", p.port);
  wire::Put(payload, "codepage", p.codepage);
  wire::Put(payload, "paper_cut_type", p.paper_cut_type);
  wire::Put(payload, "cpl", p.cpl);
  wire::Put(payload, "is_active", p.is_active);
  // Read from the clock here and not taken from the printer, so it can be slightly later than the
  // time handed to the repository.
  wire::Put(payload, "updated_at", FormatRFC3339(clock_.Now()));

  shared::OutboxWrite write;
  write.meta = meta;
  // Each change is an event of its own: the request's command id is neither
  // checked nor reused.
  write.meta.command_id.clear();
  write.restaurant_id = p.restaurant_id;
  write.aggregate_type = "ReceiptPrinter";
  write.aggregate_id = p.id;
  write.event_type = "EdgePrinterUpserted";
  write.payload = std::move(payload);
  return shared::WriteOutbox(ctx, repo_.outbox, repo_.events, ids_, clock_, std::move(write));
}

// Runs the given write and then the event in one transaction; an error from either is returned
// from the transaction body, so a change is not kept without its event. The write must use the
// context it is given and not the outer one.
Result<receipt::Printer> PrinterService::StoreWithEvent(const Context& ctx, const shared::CommandMeta& meta,
                                                        const PrinterWrite& write) {
  receipt::Printer out;
  auto done = tx_.WithinTx(ctx, [&](const Context& tx) -> Status {
    auto stored = write(tx);
    if (!stored) return Fail(stored.error());
    // The event is built from what the repository returned, not from what was asked for.
    if (auto st = EmitEdgePrinterUpserted(tx, *stored, meta); !st) return st;
    out = std::move(*stored);
    return {};
  });
  // When the transaction itself fails after the body went through, out is already filled but is
  // dropped here.
  if (!done) return std::unexpected(done.error());
  return out;
}

// Checks the operator, builds the printer from the command with its defaults, validates it and
// stores it with its event. Refusals before the store go through fail, which writes the audit
// outcome and returns the same error.
Result<receipt::Printer> PrinterService::CreateEdgePrinterAsOperator(const Context& ctx,
                                                                     EdgePrinterCommand command) {
  const std::string type = LowerTrim(command.type);
  Audit audit = PrinterAudit("edge_printer.create", "", "write", command.meta);
  auto fail = [&](std::string_view line, ::platform::Error err) -> Result<receipt::Printer> {
    shared::AuditOutcome(line, {}, audit, err);
    return std::unexpected(std::move(err));
  };
  shared::AuditAttempt("edge printer create requested", {{"printer_type", type}}, audit);
  auto op = Gate(ctx, command.meta, kPermissionPrintRoutingManage);
  // "denied" is the word for a failed session or permission check; "rejected" means the operator
  // was accepted but the request was not.
  if (!op) return fail("edge printer create denied", op.error());

  const std::string now = FormatRFC3339(clock_.Now());
  receipt::Printer p;
  p.id = ids_.NewID();
  p.restaurant_id = op->restaurant_id;
  p.name = std::string(TrimSpace(command.name));
  p.type = type;
  p.address = std::string(TrimSpace(command.address));
  p.port = command.port;
  p.codepage = LowerTrim(command.codepage);
  p.paper_cut_type = LowerTrim(command.paper_cut_type);
  // Only the cut type and the line width get a default; a blank codepage goes to the validation as
  // it is.
  if (p.paper_cut_type.empty()) p.paper_cut_type = std::string(receipt::kPaperCutPartial);
  // A missing width and an explicit 0 both become 48, while 32 stays 32. A negative number is not
  // replaced and is left to the validation.
  p.cpl = command.cpl.value_or(0) == 0 ? 48 : *command.cpl;
  p.is_active = true;
  p.origin = std::string(receipt::kPrinterOriginEdge);
  p.cloud_version = 0;
  // Done before the transaction opens, since the check needs nothing from the store.
  if (auto valid = ValidateEdgePrinter(p); !valid) return fail("edge printer create rejected", valid.error());

  auto stored = StoreWithEvent(ctx, command.meta, [&](const Context& tx) {
    return repo_.printers.CreateEdgeReceiptPrinter(tx, p, now);
  });
  // Set whether or not the store worked, so a failed create can still be matched to the id it
  // tried. The attempt line and the earlier refusals were written with a blank id.
  audit.data_object_id = p.id;
  shared::AuditLifecycleOutcome("edge printer create completed",
                                {{"printer_id", MaskID(p.id)}, {"printer_type", type}}, audit, ErrorOf(stored));
  return stored;
}

// Changes the fields present in the command and keeps the rest. The new state is put together
// first; the route check, the validation and the write then run in that order inside one
// transaction.
Result<receipt::Printer> PrinterService::UpdateEdgePrinterAsOperator(const Context& ctx, std::string_view printer_id,
                                                                     UpdateEdgePrinterCommand command) {
  Audit audit = PrinterAudit("edge_printer.update", printer_id, "write", command.meta);
  auto fail = [&](std::string_view line, ::platform::Error err) -> Result<receipt::Printer> {
    shared::AuditOutcome(line, {}, audit, err);
    return std::unexpected(std::move(err));
  };
  shared::AuditAttempt("edge printer update requested", {{"is_active_changed", command.is_active.has_value()}},
                       audit);
  auto op = Gate(ctx, command.meta, kPermissionPrintRoutingManage);
  if (!op) return fail("edge printer update denied", op.error());
  auto found = PrinterForOperator(ctx, op->restaurant_id, printer_id);
  if (!found) return fail("edge printer update rejected", found.error());

  receipt::Printer p = std::move(*found);
  if (command.name) p.name = std::string(TrimSpace(*command.name));
  if (command.type) p.type = LowerTrim(*command.type);
  if (command.address) p.address = std::string(TrimSpace(*command.address));
  // A missing port means "leave it", so this command cannot clear a port except by making the
  // printer a USB one.
  if (command.port) p.port = command.port;
  // Unlike in a create, a width of 0 is not turned into 48 here; it goes to the validation as 0.
  if (command.cpl) p.cpl = *command.cpl;
  if (command.codepage) p.codepage = LowerTrim(*command.codepage);
  if (command.paper_cut_type) p.paper_cut_type = LowerTrim(*command.paper_cut_type);
  // True whenever the command says false, even for a printer that is already inactive. Switching
  // on, or not mentioning the flag, skips the route check.
  const bool deactivating = command.is_active && !*command.is_active;
  if (command.is_active) p.is_active = *command.is_active;
  // A USB printer is reached through its physical binding only.
  if (LowerTrim(p.type) == receipt::kPrinterTypeUSB) {
    // Without this, a printer changed to USB would still carry its old address and port and be
    // refused by ValidateEdgePrinter. An address sent in the same command is dropped as well,
    // whereas a create refuses it.
    p.address.clear();
    p.port.reset();
  }
  // The route check runs in the write's transaction, so no route can be
  // activated between the check and the deactivation; it comes before the
  // validation, so a printer still in use says so whatever else is wrong.
  bool refused = false;
  auto stored = StoreWithEvent(ctx, command.meta, [&](const Context& tx) -> Result<receipt::Printer> {
    if (deactivating) {
      if (auto st = EnsureNoActiveRoutes(tx, op->restaurant_id, p.id); !st) {
        // Both a refusal and a failed write come back as an error in stored; this flag tells them
        // apart, so the audit says "rejected" for the one and "completed" with an error for the
        // other.
        refused = true;
        return std::unexpected(st.error());
      }
    }
    if (auto valid = ValidateEdgePrinter(p); !valid) {
      refused = true;
      // Returning an error from the write makes StoreWithEvent skip the event and give up the
      // transaction.
      return std::unexpected(valid.error());
    }
    return repo_.printers.UpdateEdgeReceiptPrinter(tx, p, FormatRFC3339(clock_.Now()));
  });
  if (refused) return fail("edge printer update rejected", stored.error());
  // On failure the type and the active flag logged here are the ones asked for, not the ones still
  // stored.
  shared::AuditLifecycleOutcome(
      "edge printer update completed",
      {{"printer_id", MaskID(p.id)}, {"printer_type", p.type}, {"is_active", p.is_active}}, audit, ErrorOf(stored));
  return stored;
}

// Does the same as an update that sets the active flag to false, but without ValidateEdgePrinter,
// so a printer whose name or address breaks those rules can still be taken out of use. One that is
// already inactive is written again and gets another event.
Result<receipt::Printer> PrinterService::DeactivateEdgePrinterAsOperator(const Context& ctx,
                                                                         std::string_view printer_id,
                                                                         const shared::CommandMeta& meta) {
  Audit audit = PrinterAudit("edge_printer.deactivate", printer_id, "write", meta);
  auto fail = [&](std::string_view line, ::platform::Error err) -> Result<receipt::Printer> {
    shared::AuditOutcome(line, {}, audit, err);
    return std::unexpected(std::move(err));
  };
  shared::AuditAttempt("edge printer deactivate requested", {}, audit);
  auto op = Gate(ctx, meta, kPermissionPrintRoutingManage);
  if (!op) return fail("edge printer deactivate denied", op.error());
  auto found = PrinterForOperator(ctx, op->restaurant_id, printer_id);
  if (!found) return fail("edge printer deactivate rejected", found.error());

  receipt::Printer p = std::move(*found);
  p.is_active = false;
  bool routes_refused = false;
  auto stored = StoreWithEvent(ctx, meta, [&](const Context& tx) -> Result<receipt::Printer> {
    if (auto st = EnsureNoActiveRoutes(tx, op->restaurant_id, p.id); !st) {
      // Also set when the routes could not be listed, so that failure is audited as a rejection
      // too.
      routes_refused = true;
      return std::unexpected(st.error());
    }
    return repo_.printers.UpdateEdgeReceiptPrinter(tx, p, FormatRFC3339(clock_.Now()));
  });
  if (routes_refused) return fail("edge printer deactivate rejected", stored.error());
  shared::AuditLifecycleOutcome("edge printer deactivate completed", {{"printer_id", MaskID(p.id)}}, audit,
                                ErrorOf(stored));
  return stored;
}

// Sends a test page straight to the printer; nothing is stored and no event is written. The same
// permission is needed as for changing printers.
Status PrinterService::TestPrintPrinterAsOperator(const Context& ctx, std::string_view printer_id,
                                                  const shared::CommandMeta& meta) {
  Audit audit = PrinterAudit("edge_printer.test_print", printer_id, "transfer", meta);
  auto fail = [&](std::string_view line, ::platform::Error err) -> Status {
    shared::AuditOutcome(line, {}, audit, err);
    return Fail(std::move(err));
  };
  shared::AuditAttempt("edge printer test print requested", {}, audit);
  auto op = Gate(ctx, meta, kPermissionPrintRoutingManage);
  if (!op) return fail("edge printer test print denied", op.error());
  auto printer = PrinterForOperator(ctx, op->restaurant_id, printer_id);
  if (!printer) return fail("edge printer test print rejected", printer.error());
  // Checked before anything is rendered, so an inactive printer gets no bytes.
  if (!printer->is_active) {
    return fail("edge printer test print rejected", domain::Errorf(domain::ErrInvalidOperation, "printer is inactive"));
  }

  // No template: the generic printer class, and the senders' own time-outs.
  Status sent = [&]() -> Status {
    // Configuration, rendering and sending are gathered into one status, so a failure in any of
    // the three ends in the single audit line below.
    auto config = PrinterConfigFor(*printer, receipt::Template{});
    if (!config) return Fail(config.error());
    // The page's text is picked for the codepage in the resolved config, and the renderer takes
    // its options from that same config, so the two agree.
    auto bytes = ::tarvos::platform::receipt::escpos::Render(TestPrintBlocks(config->codepage),
                                                             config->RenderOptions());
    if (!bytes) return Fail(bytes.error());
    return sender_.Send(ctx, *config, *bytes);
  }();
  shared::AuditLifecycleOutcome("edge printer test print completed",
                                {{"printer_id", MaskID(printer->id)},
                                 {"printer_type", printer->type},
                                 {"codepage", printer->codepage}},
                                audit, ErrorOf(sent));
  return sent;
}

}  // namespace tarvos::pos::app::print
