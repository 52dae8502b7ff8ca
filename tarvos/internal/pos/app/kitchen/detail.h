// Steps every kitchen operation shares: its audit record and the operator it
// works for. Internal to the kitchen service.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::kitchen::detail {

inline constexpr std::string_view kOperation = "edge.kitchen";

shared::Audit KitchenAudit(std::string_view action, std::string_view data_object, std::string_view direction,
                           const shared::CommandMeta& meta);

// The gate with the permission; a command that passes without an operator
// (cloud or seed origin) is refused with ErrForbidden, since the kitchen
// knows its restaurant only through the operator's employee.
::platform::Result<shared::OperatorContext> RequireOperator(const ::platform::Context& ctx,
                                                            ::tarvos::pos::ports::StaffRepository& staff,
                                                            const shared::CommandMeta& meta,
                                                            std::string_view permission);

// What sets one kind of stock document apart.
struct StockDocument {
  std::string_view permission;
  std::string_view audit_action;
  std::string_view data_object;
  std::string_view aggregate_type;
  std::string_view event_type;
  std::string_view attempt_message;
  std::string_view outcome_message;
};

// A validated document: its id and its event's data.
struct DocumentPayload {
  std::string id;
  ::tarvos::pos::domain::wire::Json payload;
};

// A validated proposal of either kind: what its row and its event need.
struct BuiltProposal {
  std::string id;
  std::string group_id;
  std::string action;
  std::string owner_catalog_item_id;
  std::string owner_catalog_suggestion_id;
  std::string recipe_version_id;
  ::tarvos::pos::domain::wire::Json payload;
};

// What sets one kind of proposal apart. build validates inside the
// transaction and gets the restaurant, the employee and the creation time.
struct ProposalSteps {
  std::string_view permission;
  std::string_view audit_action;
  std::string_view kind;
  std::string_view event_type;
  std::string_view attempt_message;
  std::string_view outcome_message;
  shared::Attrs attempt_attrs;
  std::function<::platform::Result<BuiltProposal>(const ::platform::Context&, const std::string& restaurant_id,
                                                  const std::string& employee_id, const std::string& at)>
      build;
};

std::string Trimmed(std::string_view text);

// The cloud reads the kitchen's events with their keys in ascending byte order.
::tarvos::pos::domain::wire::Json SortedObject(
    std::vector<std::pair<std::string, ::tarvos::pos::domain::wire::Json>> members);

using shared::ErrorOf;

}  // namespace tarvos::pos::app::kitchen::detail
