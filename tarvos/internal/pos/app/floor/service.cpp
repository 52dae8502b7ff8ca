/*
 * Lists a restaurant's halls and tables, once for operators and once for callers that have none.
 * The operator forms normalise the command's meta, trace the request and pass the plain form as a
 * callable to one shared template, which runs it only after the session, the permission and the
 * restaurant comparison, then writes the outcome line. The plain forms trim the restaurant id,
 * refuse a blank one and go straight to the repository. A missing permission is therefore reported
 * before a blank restaurant id.
 */
#include "tarvos/internal/pos/app/floor/service.h"

#include <string>
#include <utility>

#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::floor {

namespace domain = ::tarvos::pos::domain;
using ::platform::text::TrimSpace;
using ::tarvos::platform::logging::MaskID;
using domain::floor::Hall;
using domain::floor::Table;
using shared::Audit;
using shared::MaybeError;

namespace {

constexpr std::string_view kOperation = "edge.floor";

// Both lists share the operation and the "read" direction, so their audit lines differ only in
// action and data object.
Audit ReadAudit(std::string_view action, std::string_view data_object, const shared::CommandMeta& meta) {
  return Audit{std::string(kOperation), std::string(action), std::string(data_object), "", "read", meta};
}

// The gate, the read and the outcome line shared by both operator lists; the
// row count goes into the completed line under count_key. An operator reads
// only the floor of their own restaurant.
template <class Row, class Read>
Result<std::vector<Row>> GatedList(const Context& ctx, ::tarvos::pos::ports::StaffRepository& staff,
                                   const Audit& audit, std::string_view restaurant_id, std::string_view noun,
                                   std::string_view count_key, Read read) {
  // The result has two layers: an error is a refusal, while an empty inner value is a pass without
  // an operator. The second case skips the restaurant comparison, as there is no session to
  // compare with.
  auto op = shared::EnsureOperatorSession(ctx, staff, audit.meta, {std::string(kViewPermission)});
  // Both sides are trimmed, so " R1 " matches R1. A blank id gets through here and fails later in
  // the read, which logs it as completed with an error, not as denied.
  if (op && *op && !TrimSpace(restaurant_id).empty() &&
      TrimSpace(restaurant_id) != TrimSpace((*op)->session.restaurant_id)) {
    // Replacing op sends a mismatch down the same path as a gate refusal, so both end in one
    // denied line and the read never runs.
    op = std::unexpected(domain::Errorf(domain::ErrForbidden, "restaurant_id does not match operator restaurant"));
  }
  if (!op) {
    shared::AuditOutcome(std::string(noun) + " list denied", {}, audit, op.error());
    return std::unexpected(op.error());
  }
  Result<std::vector<Row>> rows = read();
  shared::Attrs attrs;
  // The count exists only on success: rows holds no vector after a failed read, so it must not be
  // touched then.
  if (rows) attrs.push_back({std::string(count_key), rows->size()});
  shared::AuditOutcome(std::string(noun) + " list completed", std::move(attrs), audit,
                       rows ? MaybeError() : MaybeError(rows.error()));
  return rows;
}

// Returns a view, not a copy, so the caller's text must outlive the result.
Result<std::string_view> RequiredRestaurant(std::string_view restaurant_id) {
  std::string_view trimmed = TrimSpace(restaurant_id);
  if (trimmed.empty()) return std::unexpected(domain::Errorf(domain::ErrInvalidOperation, "restaurant_id is required"));
  return trimmed;
}

}  // namespace

// The ports and the other arguments are kept as references, so they must outlive the service.
Service::Service(FloorPorts repo, ::tarvos::platform::tx::Manager& tx, const ::platform::idgen::Generator& ids,
                 const ::platform::clock::Clock& clock)
    : repo_(repo), tx_(tx), ids_(ids), clock_(clock) {}

Result<std::vector<Hall>> Service::ListHallsAsOperator(const Context& ctx, std::string_view restaurant_id,
                                                       shared::CommandMeta meta) {
  // Must come before the audit record is built, because the gate later reads the meta from that
  // record.
  shared::NormalizeDeviceMeta(meta);
  const Audit audit = ReadAudit("hall.list", "hall", meta);
  shared::AuditTrace("halls list requested", {{"restaurant_id", MaskID(restaurant_id)}}, audit);
  // Capturing by reference is fine because GatedList calls the read before it returns.
  return GatedList<Hall>(ctx, repo_.staff, audit, restaurant_id, "halls", "hall_count",
                         [&] { return ListHalls(ctx, restaurant_id); });
}

Result<std::vector<Table>> Service::ListTablesAsOperator(const Context& ctx, std::string_view restaurant_id,
                                                         std::string_view hall_id, shared::CommandMeta meta) {
  shared::NormalizeDeviceMeta(meta);
  const Audit audit = ReadAudit("table.list", "table", meta);
  shared::AuditTrace("tables list requested",
                     {{"restaurant_id", MaskID(restaurant_id)}, {"hall_id", MaskID(hall_id)}}, audit);
  // The gate compares the restaurant only. A hall of another restaurant is not refused; the filter
  // on both ids just finds no tables.
  return GatedList<Table>(ctx, repo_.staff, audit, restaurant_id, "tables", "table_count",
                          [&] { return ListTables(ctx, restaurant_id, hall_id); });
}

Result<std::vector<Hall>> Service::ListHalls(const Context& ctx, std::string_view restaurant_id) {
  auto restaurant = RequiredRestaurant(restaurant_id);
  if (!restaurant) return std::unexpected(restaurant.error());
  return repo_.floor.ListHalls(ctx, *restaurant);
}

Result<std::vector<Table>> Service::ListTables(const Context& ctx, std::string_view restaurant_id,
                                               std::string_view hall_id) {
  auto restaurant = RequiredRestaurant(restaurant_id);
  if (!restaurant) return std::unexpected(restaurant.error());
  // A hall id of blanks means every hall.
  return repo_.floor.ListTables(ctx, *restaurant, TrimSpace(hall_id));
}

}  // namespace tarvos::pos::app::floor
