/*
 * Converts the sync request and its two kinds of list element to and from JSON. The request holds
 * the edge events and stream checkpoints as arrays, with each element in the form of its own
 * ToJSON. Each FromJSON fills a local record and returns it only when the reader's Finish reports
 * no error.
 */
#include "tarvos/internal/pos/domain/sync/sync_exchange.h"

namespace tarvos::pos::domain::sync {

wire::Json SyncExchangeEdgeEvent::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "client_item_id", client_item_id);
  // Embedded as JSON rather than as a string, so the envelope is not escaped a second time.
  wire::Put(j, "payload", payload);
  return j;
}

::platform::Result<SyncExchangeEdgeEvent> SyncExchangeEdgeEvent::FromJSON(const wire::Json& j) {
  SyncExchangeEdgeEvent e;
  wire::Reader r(j, "SyncExchangeEdgeEvent");
  r.Field("client_item_id", e.client_item_id).Field("payload", e.payload);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return e;
}

wire::Json SyncExchangeStreamRequest::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "stream_name", stream_name);
  // Written even when 0; only the token below may be missing.
  wire::Put(j, "last_cloud_version", last_cloud_version);
  wire::PutOmitEmpty(j, "checkpoint_token", checkpoint_token);
  return j;
}

::platform::Result<SyncExchangeStreamRequest> SyncExchangeStreamRequest::FromJSON(const wire::Json& j) {
  SyncExchangeStreamRequest s;
  wire::Reader r(j, "SyncExchangeStreamRequest");
  r.Field("stream_name", s.stream_name)
      .Field("last_cloud_version", s.last_cloud_version)
      .Field("checkpoint_token", s.checkpoint_token);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return s;
}

wire::Json SyncExchangeRequest::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "protocol_version", protocol_version);
  wire::Put(j, "node_device_id", node_device_id);
  wire::Put(j, "restaurant_id", restaurant_id);
  // An empty list still gives the key with [], so a request that only pulls has the same shape as
  // one that sends events.
  wire::Put(j, "edge_events", edge_events);
  wire::Put(j, "streams", streams);
  wire::PutOmitEmpty(j, "edge_app_version", edge_app_version);
  return j;
}

::platform::Result<SyncExchangeRequest> SyncExchangeRequest::FromJSON(const wire::Json& j) {
  SyncExchangeRequest q;
  wire::Reader r(j, "SyncExchangeRequest");
  // auth_token has no Field call on purpose: a body with that key is refused as unknown, and the
  // member stays empty after a decode.
  r.Field("protocol_version", q.protocol_version)
      .Field("node_device_id", q.node_device_id)
      .Field("restaurant_id", q.restaurant_id)
      .Field("edge_events", q.edge_events)
      .Field("streams", q.streams)
      .Field("edge_app_version", q.edge_app_version);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return q;
}

}  // namespace tarvos::pos::domain::sync
