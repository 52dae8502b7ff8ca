/*
 * Converts a reprint record to and from JSON; the order of the Put calls is the order of keys that
 * tests compare as exact text.
 */
#include "tarvos/internal/pos/domain/sync/reprint_document.h"

namespace tarvos::pos::domain::sync {

wire::Json ReprintDocument::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "document_type", document_type);
  wire::Put(j, "source_id", source_id);
  wire::Put(j, "copy_marker", copy_marker);
  wire::PutOmitEmpty(j, "actor_employee_id", actor_employee_id);
  wire::Put(j, "reprinted_at", reprinted_at);
  // The snapshot enters as nested JSON: text {"number":12} becomes an object under this key, not a
  // quoted string with escapes.
  wire::Put(j, "snapshot", snapshot);
  return j;
}

::platform::Result<ReprintDocument> ReprintDocument::FromJSON(const wire::Json& j) {
  ReprintDocument d;
  wire::Reader r(j, "ReprintDocument");
  r.Field("document_type", d.document_type)
      .Field("source_id", d.source_id)
      .Field("copy_marker", d.copy_marker)
      .Field("actor_employee_id", d.actor_employee_id)
      .Field("reprinted_at", d.reprinted_at)
      .Field("snapshot", d.snapshot);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return d;
}

}  // namespace tarvos::pos::domain::sync
