/*
 * Moves command metadata to and from JSON and settles which device id names the node.
 * NormalizeDeviceMeta rewrites the record in place, while EffectiveNodeDeviceID works out the same
 * node id without changing it, so ValidateWriteMeta also accepts metadata that was not normalized
 * first.
 */
#include "tarvos/internal/pos/app/shared/command_meta.h"

#include "platform/text/text.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::shared {

using ::platform::text::TrimSpace;
namespace domain = ::tarvos::pos::domain;

void CommandMeta::PutFields(wire::Json& object) const {
  wire::PutOmitEmpty(object, "command_id", command_id);
  wire::PutOmitEmpty(object, "node_device_id", node_device_id);
  wire::PutOmitEmpty(object, "client_device_id", client_device_id);
  wire::PutOmitEmpty(object, "actor_employee_id", actor_employee_id);
  wire::PutOmitEmpty(object, "session_id", session_id);
  wire::PutOmitEmpty(object, "origin", origin);
}

void CommandMeta::ReadFields(wire::Reader& reader, bool skip_session_id) {
  reader.Field("command_id", command_id)
      .Field("node_device_id", node_device_id)
      .Field("client_device_id", client_device_id)
      .Field("actor_employee_id", actor_employee_id)
      .Field("origin", origin);
  if (!skip_session_id) reader.Field("session_id", session_id);
}

void NormalizeDeviceMeta(CommandMeta& meta) {
  // With a blank node id and a device id of " n1 ", both end up as "n1". With node "a" and device
  // "b" the node id wins and "b" is overwritten below.
  if (TrimSpace(meta.node_device_id).empty()) meta.node_device_id = std::string(TrimSpace(meta.device_id));
  meta.node_device_id = std::string(TrimSpace(meta.node_device_id));
  meta.client_device_id = std::string(TrimSpace(meta.client_device_id));
  meta.device_id = meta.node_device_id;
}

std::string EffectiveNodeDeviceID(const CommandMeta& meta) {
  std::string_view node = TrimSpace(meta.node_device_id);
  return std::string(node.empty() ? TrimSpace(meta.device_id) : node);
}

::platform::Status ValidateWriteMeta(const CommandMeta& meta) {
  if (EffectiveNodeDeviceID(meta).empty()) {
    return std::unexpected(domain::Errorf(domain::ErrInvalidOperation, "node_device_id is required"));
  }
  // An empty origin is accepted. The comparison is exact, so a known origin with a space around it
  // is refused.
  if (!meta.origin.empty() && meta.origin != kOriginCloudSync && meta.origin != kOriginEdgeDevice &&
      meta.origin != kOriginSystemSeed) {
    return std::unexpected(domain::Errorf(domain::ErrInvalidOperation, "valid origin is required"));
  }
  return {};
}

}  // namespace tarvos::pos::app::shared
