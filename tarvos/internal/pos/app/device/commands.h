// The pairing command as the pairing route and the provisioning service send it.
#pragma once

#include <string>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::device {

namespace wire = ::tarvos::pos::domain::wire;

struct PairEdgeNodeCommand {
  std::string pairing_code;
  std::string restaurant_id;   // explicit; wins over the code's
  std::string node_device_id;  // explicit; wins over the code's

  wire::Json ToJSON() const;
  static ::platform::Result<PairEdgeNodeCommand> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::app::device
