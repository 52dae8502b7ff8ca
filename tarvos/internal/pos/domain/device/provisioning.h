// The node's cloud provisioning state (a single row) and the status view the
// provisioning reads answer with. The credentials token is a secret: it has no
// JSON form in either direction, so no answer, event or log built from JSON
// can carry it; logs may say only whether one is present. Pure values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::device {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

// The id of the single provisioning row.
inline constexpr std::string_view kProvisioningStateID = "local";

// ProvisioningStatus.
inline constexpr std::string_view kProvisioningNotConfigured = "not_configured";  // row first created
inline constexpr std::string_view kProvisioningPendingAdminApproval = "pending_admin_approval";
inline constexpr std::string_view kProvisioningAssignedDownloadingSnapshot = "assigned_downloading_snapshot";
inline constexpr std::string_view kProvisioningPaired = "paired";
inline constexpr std::string_view kProvisioningError = "error";  // the step's text in last_error

struct EdgeProvisioningState {
  std::string id;              // always "local"
  std::string node_device_id;  // the id the cloud knows the node by
  std::string cloud_url;
  std::string restaurant_id;  // the assigned restaurant
  std::string status;
  std::string credentials_type;
  // The sync bearer token, in the clear in memory only; stored protected and
  // never serialised.
  std::string credentials_token;
  std::string last_error;
  TimePoint created_at = kZeroTime;
  TimePoint updated_at = kZeroTime;
  // Why the stored token could not be opened (the key file beside the
  // database was lost or replaced); the token then reads as absent. In memory
  // only, filled by the store's read.
  std::string credentials_problem{};

  bool HasCredentials() const { return !credentials_token.empty(); }

  wire::Json ToJSON() const;
  // Strict: a "credentials_token" key is refused like any undeclared key.
  static ::platform::Result<EdgeProvisioningState> FromJSON(const wire::Json& j);
};

// Some columns of the provisioning row; absent members keep what is stored.
// A write made from a row read earlier names the status it read, so it lands
// only while the row has not moved on and never writes back stale columns.
struct EdgeProvisioningChange {
  std::optional<std::string> while_status{};
  std::optional<std::string> status{};
  std::optional<std::string> node_device_id{};
  std::optional<std::string> cloud_url{};
  std::optional<std::string> restaurant_id{};
  std::optional<std::string> last_error{};
  // Type and token, written together; the token is stored protected.
  std::optional<std::pair<std::string, std::string>> credentials{};
  std::optional<TimePoint> updated_at{};
};

// The view's last error while the stored token cannot be opened.
std::string UnreadableCredentialsError(std::string_view problem);

struct ProvisioningStatusView {
  std::string node_device_id;
  std::string cloud_url;
  std::string restaurant_id;
  std::string status;
  bool paired = false;  // the node identity reads "paired"
  std::string last_error;

  // Copies the state's public fields; `paired` comes from the identity.
  static ProvisioningStatusView Of(const EdgeProvisioningState& state, bool paired);

  wire::Json ToJSON() const;
  static ::platform::Result<ProvisioningStatusView> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::device
