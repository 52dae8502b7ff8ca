/*
 * Converts the outbox counters to and from JSON. The counts are copied as held: total is not
 * recomputed or compared with the other counters here.
 */
#include "tarvos/internal/pos/domain/sync/sync_status.h"

namespace tarvos::pos::domain::sync {

wire::Json SyncStatus::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "total", total);
  wire::Put(j, "pending", pending);
  wire::Put(j, "processing", processing);
  wire::Put(j, "sent", sent);
  wire::Put(j, "failed", failed);
  wire::Put(j, "suspended", suspended);
  // Absence, not 0, means that nothing is pending, so a sequence number of 0 is still written; the
  // version on the next line is dropped at 0.
  wire::PutOptional(j, "oldest_pending_sequence_no", oldest_pending_sequence_no);
  wire::PutOmitEmpty(j, "last_cloud_version", last_cloud_version);
  return j;
}

::platform::Result<SyncStatus> SyncStatus::FromJSON(const wire::Json& j) {
  SyncStatus s;
  wire::Reader r(j, "SyncStatus");
  r.Field("total", s.total)
      .Field("pending", s.pending)
      .Field("processing", s.processing)
      .Field("sent", s.sent)
      .Field("failed", s.failed)
      .Field("suspended", s.suspended)
      .Field("oldest_pending_sequence_no", s.oldest_pending_sequence_no)
      .Field("last_cloud_version", s.last_cloud_version);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return s;
}

}  // namespace tarvos::pos::domain::sync
