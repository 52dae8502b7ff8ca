// The metadata that heads every write command: who sends it, for which node,
// under which operator session, and from which origin. Embedded in command
// records: its keys sit in the command's own JSON object.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::shared {

namespace wire = ::tarvos::pos::domain::wire;

inline constexpr std::string_view kOriginEdgeDevice = "edge_device";
inline constexpr std::string_view kOriginCloudSync = "cloud_sync";
inline constexpr std::string_view kOriginSystemSeed = "system_seed";

struct CommandMeta {
  std::string command_id;
  std::string node_device_id;
  std::string client_device_id;
  std::string device_id;  // older name of the node id; never serialised
  std::string actor_employee_id;
  std::string session_id;
  std::string origin;

  // Writes the serialised fields into a command's object (empty ones left out).
  void PutFields(wire::Json& object) const;
  // Reads the fields from a command's strict reader; a command that declares
  // one of these keys itself reads it first and passes skip_session_id.
  void ReadFields(wire::Reader& reader, bool skip_session_id = false);
};

// A blank node id takes the device id; node and client ids are trimmed; the
// device id then equals the node id.
void NormalizeDeviceMeta(CommandMeta& meta);
std::string EffectiveNodeDeviceID(const CommandMeta& meta);
::platform::Status ValidateWriteMeta(const CommandMeta& meta);

}  // namespace tarvos::pos::app::shared
