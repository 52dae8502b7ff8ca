/*
 * Serves an operator's reads of checks, financial operations and closed orders, and reprints a
 * check. An operator read traces the request, passes the gate, fetches its data and logs one
 * outcome, with early failures going through Logged. The restaurant a read is confined to comes
 * from the operator's session, not from the request. The reprint instead does its checks, the
 * print job and the outbox event inside one transaction, and hands out the document only when that
 * transaction succeeded.
 */
#include "tarvos/internal/pos/app/check/reads.h"

#include <string>
#include <utility>

#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/app/shared/outbox_writer.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::check {

namespace domain = ::tarvos::pos::domain;
using ::platform::Context;
using ::platform::Result;
using ::platform::Status;
using ::platform::text::TrimSpace;
using ::tarvos::platform::logging::MaskID;
using domain::check::Check;
using domain::financial::Operation;
using domain::order::OrderSummary;
using domain::sync::ReprintDocument;
using shared::Audit;

namespace {

constexpr std::string_view kOperation = "edge.check";

::platform::Error NoOperator() { return domain::Errorf(domain::ErrForbidden, "operator context is required"); }
::platform::Error OutsideRestaurant() {
  return domain::Errorf(domain::ErrForbidden, "check is outside operator restaurant");
}
::platform::Error Invariant(std::string_view detail) {
  return domain::Errorf(domain::ErrInvariantViolation, detail);
}

// T appears only in the return type, so callers have to name it. The error is logged before it is
// moved into the result; swapping the two lines would log a moved-from error.
template <class T>
Result<T> Logged(std::string_view msg, const Audit& audit, ::platform::Error err, shared::Attrs attrs = {}) {
  shared::AuditOutcome(msg, std::move(attrs), audit, err);
  return std::unexpected(std::move(err));
}

// The operator of a read, or the error to answer: a read always needs one,
// so the origins that pass the gate without an operator are refused.
Result<shared::OperatorContext> Gate(const Context& ctx, ::tarvos::pos::ports::StaffRepository& staff,
                                     const shared::CommandMeta& meta) {
  auto op = shared::EnsureOperatorSession(ctx, staff, meta, {std::string(kCheckViewPermission)});
  if (!op) return std::unexpected(op.error());
  // The gate's answer has two layers: an outer error when the session or permission is refused,
  // and an inner value that is empty when the request passed without an operator. Both must be
  // tested before the double dereference below.
  if (!*op) return std::unexpected(NoOperator());
  return std::move(**op);
}

}  // namespace

// The ports, transaction manager, id generator and clock are held by reference and the print queue
// by pointer, so all of them must outlive this object.
CheckReads::CheckReads(CheckReadPorts repo, ::tarvos::platform::tx::Manager& tx,
                       const ::platform::idgen::Generator& ids, const ::platform::clock::Clock& clock,
                       ::tarvos::pos::app::print::CheckReprintEnqueuer* prints)
    : repo_(repo), tx_(tx), ids_(ids), clock_(clock), prints_(prints) {}

Result<Check> CheckReads::GetCheck(const Context& ctx, std::string_view check_id) {
  return repo_.checks.GetCheck(ctx, check_id);
}

Result<Check> CheckReads::GetCheckAsOperator(const Context& ctx, std::string_view check_id,
                                             shared::CommandMeta meta) {
  constexpr std::string_view kCompleted = "check read completed";
  // The parameter is moved into the audit record here, so the lines below must read audit.meta and
  // not meta.
  Audit audit{std::string(kOperation), "check.read", "check", std::string(check_id), "read", std::move(meta)};
  shared::AuditTrace("check read requested", {}, audit);
  // The gate comes before the lookup, so a caller without the permission gets the same refusal
  // whether or not the check exists.
  auto op = Gate(ctx, repo_.staff, audit.meta);
  if (!op) return Logged<Check>("check read denied", audit, op.error());

  auto check = repo_.checks.GetCheck(ctx, check_id);
  if (!check) return Logged<Check>(kCompleted, audit, check.error());
  // A check id alone must not reveal another restaurant's sale.
  auto order = repo_.orders.GetOrder(ctx, check->order_id);
  if (!order) return Logged<Check>(kCompleted, audit, order.error());
  // The check is placed through its order, whose restaurant must equal the operator's. This
  // refusal is logged as denied, while a failed lookup is logged as a completed read with an
  // error.
  if (order->restaurant_id != op->employee.restaurant_id) {
    return Logged<Check>("check read denied", audit, OutsideRestaurant());
  }
  shared::AuditOutcome(kCompleted, {{"check_status", check->status}}, audit, std::nullopt);
  return check;
}

Result<std::vector<Operation>> CheckReads::ListFinancialOperationsAsOperator(
    const Context& ctx, const ListFinancialOperationsCommand& command) {
  using Operations = std::vector<Operation>;
  constexpr std::string_view kDenied = "financial operations list denied";
  constexpr std::string_view kFailed = "financial operations list failed";
  // The entity id stays empty because a list has no single subject; the check filter is logged as
  // a masked attribute instead.
  Audit audit{std::string(kOperation), "financial_operation.list", "financial_operation", "", "read", command.meta};
  // Traced before the gate and with the values as sent, so refused requests show up too, and a
  // limit of 0 is logged as 0 and not as the default of 50.
  shared::AuditTrace("financial operations list requested",
                     {{"check_id", MaskID(command.check_id)},
                      {"operation_type", command.operation_type},
                      {"limit", command.limit},
                      {"offset", command.offset}},
                     audit);
  auto op = Gate(ctx, repo_.staff, command.meta);
  if (!op) return Logged<Operations>(kDenied, audit, op.error());
  // Refers into op, which therefore has to stay alive and unmoved until the method ends.
  const std::string& restaurant_id = op->employee.restaurant_id;

  auto query = NormalizeFinancialOperationListQuery(restaurant_id, command);
  if (!query) return Logged<Operations>("financial operations list rejected", audit, query.error());

  // Tests the trimmed id, so a filter of blanks counts as no filter. With a real one the check's
  // order is looked up first, so that another restaurant's check is answered with an error and not
  // with an empty list.
  if (!query->check_id.empty()) {
    const shared::Attrs check_attr{{"check_id", MaskID(query->check_id)}};
    auto check = repo_.checks.GetCheck(ctx, query->check_id);
    if (!check) return Logged<Operations>(kFailed, audit, check.error(), check_attr);
    auto order = repo_.orders.GetOrder(ctx, check->order_id);
    if (!order) return Logged<Operations>(kFailed, audit, order.error(), check_attr);
    if (order->restaurant_id != restaurant_id) return Logged<Operations>(kDenied, audit, OutsideRestaurant());
  }

  auto operations = repo_.operations.ListFinancialOperations(ctx, *query);
  // A store failure is logged with a count of 0 together with its error, and the result is then
  // returned unchanged, so there is one outcome line either way.
  shared::AuditOutcome("financial operations list completed",
                       {{"check_id", MaskID(query->check_id)},
                        {"operation_count", operations ? static_cast<int64_t>(operations->size()) : int64_t{0}}},
                       audit, operations ? shared::MaybeError() : shared::MaybeError(operations.error()));
  return operations;
}

Result<std::vector<Operation>> CheckReads::ListFinancialOperationsByCheckAsOperator(const Context& ctx,
                                                                                  std::string_view check_id,
                                                                                  int limit, int offset,
                                                                                  shared::CommandMeta meta) {
  // Only the check id and the paging are set; the other filters stay empty. Delegating keeps the
  // gate, the limit rules and the restaurant check the same for both entry points.
  ListFinancialOperationsCommand command;
  command.meta = std::move(meta);
  command.check_id = std::string(check_id);
  command.limit = limit;
  command.offset = offset;
  return ListFinancialOperationsAsOperator(ctx, command);
}

Result<std::vector<OrderSummary>> CheckReads::ListClosedOrders(const Context& ctx,
                                                               const ListClosedOrdersCommand& command) {
  using Orders = std::vector<OrderSummary>;
  Audit audit{std::string(kOperation), "closed_orders.list", "order", "", "read", command.meta};
  shared::AuditTrace("closed orders list requested",
                     {{"business_date_local", std::string(TrimSpace(command.business_date_local))},
                      {"check_id", MaskID(command.check_id)},
                      {"limit", command.limit},
                      {"offset", command.offset}},
                     audit);
  auto op = Gate(ctx, repo_.staff, command.meta);
  if (!op) return Logged<Orders>("closed orders list denied", audit, op.error());

  // No check is looked up here, unlike in the financial operations list. The operator's restaurant
  // id travels in the query beside any check id, and the store's filter confines the result.
  auto query = NormalizeClosedOrderListQuery(op->employee.restaurant_id, command);
  if (!query) return Logged<Orders>("closed orders list rejected", audit, query.error());

  auto orders = repo_.orders.ListClosedOrders(ctx, *query);
  shared::AuditOutcome("closed orders list completed",
                       {{"order_count", orders ? static_cast<int64_t>(orders->size()) : int64_t{0}}}, audit,
                       orders ? shared::MaybeError() : shared::MaybeError(orders.error()));
  return orders;
}

Result<ReprintDocument> CheckReads::ReprintCheck(const Context& ctx, ReprintCheckCommand command) {
  // The command is taken by value because its meta is normalized in place, before validation sees
  // it. Failures up to the audit attempt below are returned without an audit line.
  shared::NormalizeDeviceMeta(command.meta);
  if (auto valid = shared::ValidateWriteMeta(command.meta); !valid) return std::unexpected(valid.error());
  if (TrimSpace(command.check_id).empty()) {
    return std::unexpected(domain::Errorf(domain::ErrInvalidOperation, "check_id is required"));
  }
  // A missing command id is filled in before the audit record copies the meta and before the
  // duplicate check, the print job and the event use it. A generated id is new on each call, so a
  // repeated request is recognized only if the client sends its own id.
  if (TrimSpace(command.meta.command_id).empty()) command.meta.command_id = ids_.NewID();
  const shared::CommandMeta& meta = command.meta;
  // Read once, so the document and the print job carry the same time.
  const auto now = clock_.Now();

  Audit audit{std::string(kOperation), "check.reprint", "check", command.check_id, "write", meta};
  shared::AuditAttempt("check reprint requested", {}, audit);

  // Lives outside the lambda, which fills it by reference, so that it is still there after the
  // transaction. On failure it may be partly filled and is dropped.
  ReprintDocument document;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    // Comes before any other work, so a command id that was already processed ends here and queues
    // no second print.
    if (auto fresh = shared::EnsureCommandNotProcessed(tx_ctx, repo_.outbox, meta.command_id); !fresh) return fresh;
    auto op = shared::EnsureOperatorSession(tx_ctx, repo_.staff, meta, {std::string(kCheckReprintPermission)});
    if (!op) return std::unexpected(op.error());

    auto check = repo_.checks.GetCheck(tx_ctx, command.check_id);
    if (!check) return std::unexpected(check.error());
    auto order = repo_.orders.GetOrder(tx_ctx, check->order_id);
    if (!order) return std::unexpected(order.error());
    // The reprint is tied to the device that holds the order, where the reads compare restaurants.
    if (order->device_id != meta.device_id) {
      return std::unexpected(Invariant("check device does not match command device"));
    }
    // The copy is made from the stored snapshot and nothing is rebuilt from the check's other
    // fields, so an empty or unparsable text leaves nothing to print. The empty case is tested
    // first and skips the parser.
    if (check->snapshot.text.empty() || !wire::Parse(check->snapshot.text)) {
      return std::unexpected(Invariant("check snapshot is not available"));
    }

    document.document_type = std::string(domain::sync::kReprintDocumentCheck);
    document.source_id = check->id;
    document.copy_marker = std::string(domain::sync::kCopyMarker);
    document.actor_employee_id = meta.actor_employee_id;
    document.reprinted_at = now;
    document.snapshot = check->snapshot;

    // The sales point of the selling session picks the print routes.
    auto session = repo_.cash.GetCashSession(tx_ctx, check->cash_session_id);
    if (!session) return std::unexpected(session.error());
    // Tested only after the check, device, snapshot and session, so those errors are reported
    // first even when no print queue is configured.
    if (prints_ == nullptr) return std::unexpected(Invariant("print queue is not configured"));
    const ::tarvos::pos::app::print::CheckReprintPrintInput print_input{
        order->restaurant_id, check->id, session->sales_point_id, meta.command_id, now};
    // Uses tx_ctx like the outbox write below, which puts the print job and the event in the same
    // transaction. An error here returns before any event is written.
    if (auto queued = prints_->EnqueueCheckReprint(tx_ctx, print_input); !queued) return queued;

    shared::OutboxWrite write;
    write.meta = meta;
    write.restaurant_id = order->restaurant_id;
    // The shift is the one the order was sold in, taken from the order and not from the cash
    // session read above.
    write.shift_id = order->shift_id;
    write.aggregate_type = "Check";
    write.aggregate_id = check->id;
    write.event_type = "CheckReprinted";
    // The event carries the same document the caller receives, snapshot and copy marker included,
    // so it must be completely filled before this line.
    write.payload = document.ToJSON();
    return shared::WriteOutbox(tx_ctx, repo_.outbox, repo_.events, ids_, clock_, std::move(write));
  });

  // Logged after WithinTx has returned, so the outcome covers the transaction as a whole and not
  // just the steps inside the lambda.
  shared::AuditLifecycleOutcome("check reprint completed", {{"document_type", std::string("check")}}, audit,
                                st ? shared::MaybeError() : shared::MaybeError(st.error()));
  if (!st) return std::unexpected(st.error());
  return document;
}

}  // namespace tarvos::pos::app::check
