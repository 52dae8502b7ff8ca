// The replay rule of the stock commands: a command id already in the outbox
// with the operation's event type answers the first result; with another
// event type it is a duplicate command. Runs inside the command's
// transaction, after the operator gate and before the body is read.
#pragma once

#include <optional>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/app/kitchen/records.h"
#include "tarvos/internal/pos/domain/kitchen/proposal.h"
#include "tarvos/internal/pos/domain/sync/outbox_message.h"
#include "tarvos/internal/pos/ports/kitchen.h"
#include "tarvos/internal/pos/ports/outbox.h"

namespace tarvos::pos::app::kitchen {

// nullopt: a first run, the caller goes on. A blank id is ErrInvalidOperation
// "command_id is required". The stored row must be of the operator's
// restaurant too: another restaurant's document is never answered.
::platform::Result<std::optional<StockCommandResult>> ReplayedStockCommand(
    const ::platform::Context& ctx, ::tarvos::pos::ports::OutboxRepository& outbox, std::string_view command_id,
    std::string_view event_type, std::string_view restaurant_id);

// The first result as its outbox row stored it; a payload without a text
// "warehouse_id" gives an empty one.
StockCommandResult ReplayedStockCommandResult(const ::tarvos::pos::domain::sync::OutboxMessage& row);

// The proposal rule: the stored proposal of the command id, with its status
// of this moment and replayed set, when it carries the same event type;
// another event type, another restaurant's proposal or a command id the
// outbox holds for something else is ErrDuplicateCommand.
::platform::Result<std::optional<::tarvos::pos::domain::kitchen::Proposal>> ReplayedProposalCommand(
    const ::platform::Context& ctx, ::tarvos::pos::ports::KitchenRepository& kitchen,
    ::tarvos::pos::ports::OutboxRepository& outbox, std::string_view command_id, std::string_view event_type,
    std::string_view restaurant_id);

}  // namespace tarvos::pos::app::kitchen
