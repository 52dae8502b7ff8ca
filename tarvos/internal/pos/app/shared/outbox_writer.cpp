/*
 * Builds one sync envelope from a domain event, serialises it once and inserts the text first with
 * the local event row, then with the pending outbox row. WriteOutbox opens no transaction: an
 * error from the second insert leaves the first for the caller to roll back, so its status must be
 * passed on. The duplicate check looks up the command id trimmed in the same way as it is stored
 * here, which is what lets a repeat be recognised.
 */
#include "tarvos/internal/pos/app/shared/outbox_writer.h"

#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/sync/direction.h"
#include "tarvos/internal/pos/domain/sync/enums.h"
#include "tarvos/internal/pos/domain/sync/envelope.h"

namespace tarvos::pos::app::shared {

namespace domain = ::tarvos::pos::domain;
namespace sync = ::tarvos::pos::domain::sync;
namespace logging = ::tarvos::platform::logging;
using ::platform::text::TrimSpace;

namespace {

// Makes blank and missing the same thing: "  " gives nullopt and " pos-1 " gives "pos-1". The
// result owns its text, so it does not depend on the argument's lifetime.
std::optional<std::string> Present(std::string_view text) {
  std::string_view trimmed = TrimSpace(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A session id is a credential: with the logged actor and device ids it is
// enough to act as that employee, so it is never logged whole.
std::string LoggedAggregateID(std::string_view aggregate_type, const std::string& id) {
  return aggregate_type == "AuthSession" ? logging::MaskID(id) : id;
}

}  // namespace

::platform::Status EnsureCommandNotProcessed(const ::platform::Context& ctx,
                                             ::tarvos::pos::ports::OutboxRepository& repo,
                                             std::string_view command_id) {
  std::string_view id = TrimSpace(command_id);
  if (id.empty()) return {};
  // The sense is inverted: a successful lookup is the refusal, and ErrNotFound is the passing
  // case. Any other error is handed on, so that a failed read is not mistaken for a new command.
  auto found = repo.GetOutboxByCommandID(ctx, id);
  if (found) return std::unexpected(domain::Errorf(domain::ErrDuplicateCommand, id));
  if (found.error().Is(domain::ErrNotFound)) return {};
  return std::unexpected(found.error());
}

::platform::Status WriteOutbox(const ::platform::Context& ctx, ::tarvos::pos::ports::OutboxRepository& outbox,
                               ::tarvos::pos::ports::LocalEventRepository& events,
                               const ::platform::idgen::Generator& ids,
                               const ::platform::clock::Clock& clock, OutboxWrite write) {
  // This has to come before the fields are read, since the node id and the client id below are
  // taken from the normalised meta.
  NormalizeDeviceMeta(write.meta);
  const CommandMeta& meta = write.meta;
  // A generated id is new each time, so a command sent without an id cannot be recognised when it
  // is repeated. The argument of value_or is evaluated in either case, so the generator is
  // advanced even when the command brings its own id.
  std::string command_id = Present(meta.command_id).value_or(ids.NewID());
  std::string origin = meta.origin.empty() ? std::string(kOriginEdgeDevice) : meta.origin;
  std::string node = EffectiveNodeDeviceID(meta);
  // The clock is read once, so occurred_at, created_at and updated_at agree exactly across the
  // envelope and both rows.
  auto now = clock.Now();

  sync::SyncEnvelope envelope;
  envelope.version = std::string(sync::kEnvelopeVersion);
  // Names the event itself and is shared by the envelope and the local event row. The rows' own
  // primary ids are drawn separately below.
  envelope.event_id = ids.NewID();
  envelope.command_id = command_id;
  envelope.event_type = write.event_type;
  envelope.aggregate_type = write.aggregate_type;
  envelope.aggregate_id = write.aggregate_id;
  envelope.restaurant_id = Present(write.restaurant_id);
  envelope.device_id = node;
  envelope.node_device_id = node;
  envelope.client_device_id = Present(meta.client_device_id);
  envelope.shift_id = Present(write.shift_id);
  envelope.actor_employee_id = Present(meta.actor_employee_id);
  envelope.session_id = Present(meta.session_id);
  envelope.occurred_at = now;
  // The event's data sits one level down, beside the origin, so a key named "origin" in the data
  // cannot overwrite it.
  envelope.payload = wire::Json::object();
  envelope.payload["origin"] = origin;
  envelope.payload["data"] = write.payload;
  // Both rows store this one string. Marshalling again for each row would put their byte equality
  // at risk.
  std::string text = wire::Marshal(envelope.ToJSON());

  sync::LocalEvent event;
  event.id = ids.NewID();
  event.event_id = envelope.event_id;
  event.command_id = command_id;
  event.envelope_version = envelope.version;
  event.event_type = envelope.event_type;
  event.aggregate_type = envelope.aggregate_type;
  event.aggregate_id = envelope.aggregate_id;
  event.restaurant_id = envelope.restaurant_id;
  event.device_id = node;
  event.node_device_id = node;
  event.client_device_id = envelope.client_device_id;
  event.shift_id = envelope.shift_id;
  event.actor_employee_id = envelope.actor_employee_id;
  event.session_id = envelope.session_id;
  event.payload_json = text;
  event.occurred_at = now;
  event.created_at = now;
  // Returning here keeps an outbox row from being written without its local event.
  if (auto st = events.CreateLocalEvent(ctx, event); !st) return st;

  sync::OutboxMessage message;
  message.id = ids.NewID();
  message.command_id = command_id;
  message.origin = origin;
  message.restaurant_id = envelope.restaurant_id;
  message.device_id = node;
  message.node_device_id = node;
  message.client_device_id = envelope.client_device_id;
  message.actor_employee_id = envelope.actor_employee_id;
  message.session_id = envelope.session_id;
  message.aggregate_type = envelope.aggregate_type;
  message.aggregate_id = envelope.aggregate_id;
  message.command_type = envelope.event_type;
  // The direction is fixed at write time from origin, aggregate and event type. For an Order,
  // OrderCreated from the edge gives edge_to_cloud and the same event from cloud_sync gives
  // cloud_to_edge.
  message.sync_direction = std::string(sync::DirectionForOutbox(origin, write.aggregate_type, write.event_type));
  message.payload_json = text;
  message.status = std::string(sync::kOutboxStatusPending);
  message.attempts = 0;
  message.created_at = now;
  message.updated_at = now;
  if (auto st = outbox.CreateOutboxMessage(ctx, message); !st) return st;

  // Reached only when both inserts have succeeded. The payload is left out of the log line.
  logging::Log(nullptr, logging::Level::kInfo, "domain action committed",
               {.operation = "domain.write",
                .action = write.event_type,
                .result = "success",
                .node_device_id = node,
                .client_device_id = meta.client_device_id,
                .session_id = meta.session_id,
                .actor_employee_id = meta.actor_employee_id},
               {{"command_id", command_id},
                {"event_id", envelope.event_id},
                {"aggregate_type", write.aggregate_type},
                {"aggregate_id", LoggedAggregateID(write.aggregate_type, write.aggregate_id)},
                {"origin", origin}});
  return {};
}

}  // namespace tarvos::pos::app::shared
