/*
 * Converts the provisioning state to and from JSON and derives the status view from it. The state
 * carries two members that ToJSON leaves out: the credentials token and the reason it could not be
 * opened. The view is made by Of, which copies the fields meant for display and folds that reason
 * into the last error. Paired comes in from outside, because the provisioning row does not hold
 * it.
 */
#include "tarvos/internal/pos/domain/device/provisioning.h"

namespace tarvos::pos::domain::device {

wire::Json EdgeProvisioningState::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "id", id);
  wire::Put(j, "node_device_id", node_device_id);
  wire::PutOmitEmpty(j, "cloud_url", cloud_url);
  wire::PutOmitEmpty(j, "restaurant_id", restaurant_id);
  wire::Put(j, "status", status);
  // Only the type is written. Adding the token here or to the reader below would break the rule
  // that it has no JSON form.
  wire::PutOmitEmpty(j, "credentials_type", credentials_type);
  wire::PutOmitEmpty(j, "last_error", last_error);
  wire::Put(j, "created_at", created_at);
  wire::Put(j, "updated_at", updated_at);
  return j;
}

::platform::Result<EdgeProvisioningState> EdgeProvisioningState::FromJSON(const wire::Json& j) {
  EdgeProvisioningState s;
  wire::Reader r(j, "EdgeProvisioningState");
  r.Field("id", s.id)
      .Field("node_device_id", s.node_device_id)
      .Field("cloud_url", s.cloud_url)
      .Field("restaurant_id", s.restaurant_id)
      .Field("status", s.status)
      .Field("credentials_type", s.credentials_type)
      .Field("last_error", s.last_error)
      .Field("created_at", s.created_at)
      .Field("updated_at", s.updated_at);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return s;
}

// Wraps the reason in a fixed sentence: "key file missing" gives "stored credentials token cannot
// be opened (key file missing); cloud sync runs without it until the node is registered again".
// The reason is copied into a string because + does not join a literal and a string_view.
std::string UnreadableCredentialsError(std::string_view problem) {
  return "stored credentials token cannot be opened (" + std::string(problem) +
         "); cloud sync runs without it until the node is registered again";
}

ProvisioningStatusView ProvisioningStatusView::Of(const EdgeProvisioningState& state, bool paired) {
  ProvisioningStatusView v;
  v.node_device_id = state.node_device_id;
  v.cloud_url = state.cloud_url;
  v.restaurant_id = state.restaurant_id;
  v.status = state.status;
  // Can differ from what the status suggests: a state still in "assigned_downloading_snapshot" may
  // come with paired true.
  v.paired = paired;
  // An unreadable token takes precedence over the stored last error, which the view then does not
  // show; the state keeps it. With no such problem the stored text is passed through, empty or
  // not.
  v.last_error = state.credentials_problem.empty() ? state.last_error
                                                   : UnreadableCredentialsError(state.credentials_problem);
  return v;
}

wire::Json ProvisioningStatusView::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "node_device_id", node_device_id);
  wire::PutOmitEmpty(j, "cloud_url", cloud_url);
  wire::PutOmitEmpty(j, "restaurant_id", restaurant_id);
  wire::Put(j, "status", status);
  wire::Put(j, "paired", paired);
  // Absent when there is nothing to report, so the key's presence alone means an error.
  wire::PutOmitEmpty(j, "last_error", last_error);
  return j;
}

::platform::Result<ProvisioningStatusView> ProvisioningStatusView::FromJSON(const wire::Json& j) {
  ProvisioningStatusView v;
  wire::Reader r(j, "ProvisioningStatusView");
  r.Field("node_device_id", v.node_device_id)
      .Field("cloud_url", v.cloud_url)
      .Field("restaurant_id", v.restaurant_id)
      .Field("status", v.status)
      .Field("paired", v.paired)
      .Field("last_error", v.last_error);
  if (auto st = r.Finish(); !st) return std::unexpected(st.error());
  return v;
}

}  // namespace tarvos::pos::domain::device
