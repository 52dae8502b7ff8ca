/*
 * Turns the pairing command into JSON and back; the pairing code is written in every case, the two
 * ids when they are set.
 */
#include "tarvos/internal/pos/app/device/commands.h"

namespace tarvos::pos::app::device {

wire::Json PairEdgeNodeCommand::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "pairing_code", pairing_code);
  // An empty id means it is to come from the code.
  wire::PutOmitEmpty(j, "restaurant_id", restaurant_id);
  wire::PutOmitEmpty(j, "node_device_id", node_device_id);
  return j;
}

::platform::Result<PairEdgeNodeCommand> PairEdgeNodeCommand::FromJSON(const wire::Json& j) {
  PairEdgeNodeCommand command;
  wire::Reader reader(j, "PairEdgeNodeCommand");
  reader.Field("pairing_code", command.pairing_code)
      .Field("restaurant_id", command.restaurant_id)
      .Field("node_device_id", command.node_device_id);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

}  // namespace tarvos::pos::app::device
