/*
 * Tells which proposal statuses are final and converts proposals to and from JSON. Links to other
 * records, cloud feedback and the replay mark are written only when they hold something, while
 * identity, status, payload and outbox data always get a key. FromJSON lists the same keys, so
 * both lists have to change together.
 */
#include "tarvos/internal/pos/domain/kitchen/proposal.h"

namespace tarvos::pos::domain::kitchen {

// Compares exactly, so "Approved" is not final. "changes_requested" is not final either, although
// it is also an outcome of a review.
bool IsTerminalProposalStatus(std::string_view status) {
  return status == kProposalStatusApproved || status == kProposalStatusRejected;
}

wire::Json Proposal::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "restaurant_id", restaurant_id);
  // Without a group the key is missing altogether, so consumers must not expect an empty string;
  // the same goes for the owner and recipe ids below.
  wire::PutOmitEmpty(j, "proposal_group_id", proposal_group_id);
  wire::Put(j, "kind", kind);
  wire::Put(j, "status", status);
  wire::Put(j, "action", action);
  wire::PutOmitEmpty(j, "owner_catalog_item_id", owner_catalog_item_id);
  wire::PutOmitEmpty(j, "owner_catalog_suggestion_id", owner_catalog_suggestion_id);
  wire::PutOmitEmpty(j, "recipe_version_id", recipe_version_id);
  // Written as nested JSON rather than a quoted string, so a reader can go straight to
  // payload.changes[0].quantity.
  wire::Put(j, "payload", payload);
  wire::Put(j, "outbox_command_id", outbox_command_id);
  wire::Put(j, "outbox_event_type", outbox_event_type);
  wire::Put(j, "created_by_employee_id", created_by_employee_id);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  // Presence decides here, so a version of 0 would still be written.
  wire::PutOptional(j, "cloud_version", cloud_version);
  wire::PutOptional(j, "cloud_updated_at", cloud_updated_at);
  // False counts as empty: an ordinary answer has no such key, and a repeated command's answer has
  // it as true.
  wire::PutOmitEmpty(j, "replayed", replayed);
  return j;
}

::platform::Result<Proposal> Proposal::FromJSON(const wire::Json& j) {
  Proposal v;
  wire::Reader r(j, "Proposal");
  r.Field("id", v.id)
      .Field("restaurant_id", v.restaurant_id)
      .Field("proposal_group_id", v.proposal_group_id)
      .Field("kind", v.kind)
      .Field("status", v.status)
      .Field("action", v.action)
      .Field("owner_catalog_item_id", v.owner_catalog_item_id)
      .Field("owner_catalog_suggestion_id", v.owner_catalog_suggestion_id)
      .Field("recipe_version_id", v.recipe_version_id)
      .Field("payload", v.payload)
      .Field("outbox_command_id", v.outbox_command_id)
      .Field("outbox_event_type", v.outbox_event_type)
      .Field("created_by_employee_id", v.created_by_employee_id)
      .Field("created_at", v.created_at)
      .Field("updated_at", v.updated_at)
      .Field("cloud_version", v.cloud_version)
      .Field("cloud_updated_at", v.cloud_updated_at)
      .Field("replayed", v.replayed);
  // No proposal leaves this function unless every read before it succeeded.
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::kitchen
