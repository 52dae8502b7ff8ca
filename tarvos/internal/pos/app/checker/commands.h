// The entrance checker's two commands as their routes send them (the command
// metadata in the same JSON object).
#pragma once

#include <string>

#include "tarvos/internal/pos/app/shared/command_meta.h"

namespace tarvos::pos::app::checker {

namespace wire = ::tarvos::pos::domain::wire;

struct SelectSectionCommand {
  shared::CommandMeta meta;
  std::string section_id;

  wire::Json ToJSON() const;
  static ::platform::Result<SelectSectionCommand> FromJSON(const wire::Json& j);
};

struct ConfirmTicketCommand {
  shared::CommandMeta meta;
  std::string code;  // the scanned text: "ZRT1:" and the ticket number, or the number alone

  wire::Json ToJSON() const;
  static ::platform::Result<ConfirmTicketCommand> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::app::checker
