// Steps every kitchen operation shares: its audit record and the operator it
// works for. Internal to the kitchen service.
#pragma once

#include <string>
#include <string_view>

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

using shared::ErrorOf;

}  // namespace tarvos::pos::app::kitchen::detail
