// The commands of the kitchen routes. Each embeds the operator's CommandMeta;
// its keys sit in the command's own JSON object. The routes fill the ticket
// id and the action of a move from the path, never from the body.
#pragma once

#include <cstdint>
#include <string>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::kitchen {

namespace wire = ::tarvos::pos::domain::wire;

struct ChangeTicketStatusCommand {
  shared::CommandMeta meta;
  std::string ticket_id;
  std::string action;

  wire::Json ToJSON() const;
  static ::platform::Result<ChangeTicketStatusCommand> FromJSON(const wire::Json& j);
};

struct ListTicketsCommand {
  shared::CommandMeta meta;
  std::string status;   // a ticket status; empty: any
  std::string station;  // a station routing key; blank: any
  int64_t limit = 0;    // 1..100, else 50 (the store applies it)
  int64_t offset = 0;

  wire::Json ToJSON() const;
  static ::platform::Result<ListTicketsCommand> FromJSON(const wire::Json& j);
};

struct ListOrderQueueCommand {
  shared::CommandMeta meta;
  std::string status;  // a kitchen order status; empty: the unfinished orders
  std::string station;
  int64_t limit = 0;
  int64_t offset = 0;

  wire::Json ToJSON() const;
  static ::platform::Result<ListOrderQueueCommand> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::app::kitchen
