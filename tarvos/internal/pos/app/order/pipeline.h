// The steps every order command shares, and the order checks and reads that
// several operations need: for the order service's own source files only,
// not for its callers. Stateless functions over the service's ports.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/clock/clock.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/pos/app/order/ports.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/order/order.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::order::detail {

using ::platform::Context;
using ::platform::Result;
using ::platform::Status;

inline constexpr std::string_view kAuditOperation = "edge.order";

// The one audit record of an operation; data_object_id is filled later.
shared::Audit OrderAudit(std::string_view action, std::string_view data_object, std::string_view direction,
                         const shared::CommandMeta& meta);

using shared::ErrorOf;

// "<sentinel>: <detail>" as a failed result.
using ::tarvos::pos::domain::Refuse;

// Normalises the device ids in place, then validates the metadata.
Status PrepareWriteMeta(shared::CommandMeta& meta);

// The first steps inside a command's transaction: the idempotency check, then
// the operator gate with the one permission. nullopt: an origin that runs
// without an operator.
Result<std::optional<shared::OperatorContext>> BeginCommand(const Context& tx_ctx, OrderPorts& repo,
                                                            const shared::CommandMeta& meta,
                                                            std::string_view permission);

// The gate of a read or of a command that acts for an employee: an origin
// without an operator is refused, since there is no employee to act for.
Result<shared::OperatorContext> RequireOperator(std::optional<shared::OperatorContext> op);

// The command's one event, written last in its transaction.
struct OrderEvent {
  std::string restaurant_id;
  std::string shift_id;
  std::string aggregate_type;
  std::string aggregate_id;
  std::string event_type;
  ::tarvos::pos::domain::wire::Json payload;
};
Status WriteOrderEvent(const Context& tx_ctx, OrderPorts& repo, const ::platform::idgen::Generator& ids,
                       const ::platform::clock::Clock& clock, const shared::CommandMeta& meta,
                       OrderEvent event);

// The order with its lines, totals from the active lines, and its check when
// it has one.
Result<::tarvos::pos::domain::order::Order> HydrateOrder(const Context& ctx, OrderPorts& repo,
                                                         std::string_view order_id);

// The restaurant's open-order policy for one more active order on the table.
Status EnsureOpenOrderPolicy(const Context& ctx, OrderPorts& repo, std::string_view restaurant_id,
                             std::string_view table_id);

// The stored order when the command's device may change it: same device,
// "open", and no issued precheck.
Result<::tarvos::pos::domain::order::Order> EnsureEditableOrder(const Context& ctx, OrderPorts& repo,
                                                                std::string_view order_id,
                                                                std::string_view device_id);

}  // namespace tarvos::pos::app::order::detail
