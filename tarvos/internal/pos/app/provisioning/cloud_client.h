// The provisioning service's port to the cloud's device API, and the bodies
// of its three calls: register the node, read its assignment, download the
// assigned master-data snapshot. Answers are read the way a peer that may add
// keys needs: keys a record does not declare are dropped, declared ones must
// have their kinds. The credentials token has no JSON form of ours, so no
// record written from here can carry it. Plain values; thread-safe as values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "tarvos/internal/pos/app/mastersync/package.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::provisioning {

namespace wire = ::tarvos::pos::domain::wire;
using ::platform::Context;
using ::platform::Result;

// The one answer status that means an administrator assigned the node.
inline constexpr std::string_view kAssignmentAssigned = "assigned";

struct CloudRegisterRequest {
  std::string node_device_id{};
  std::string display_name{};
  std::string app_version{};

  wire::Json ToJSON() const;  // every key always written
  static Result<CloudRegisterRequest> FromJSON(const wire::Json& j);
};

struct CloudRegisterResponse {
  std::string node_device_id{};
  std::string status{};
  std::string restaurant_id{};

  static Result<CloudRegisterResponse> FromJSON(const wire::Json& j);
};

struct Credentials {
  std::string type{};
  std::string token{};  // the bearer token of the snapshot and the sync exchange

  static Result<Credentials> FromJSON(const wire::Json& j);
};

struct CloudAssignmentStatus {
  std::string node_device_id{};
  std::string status{};  // kAssignmentAssigned, or anything else: still waiting
  std::string restaurant_id{};
  std::string cloud_url{};     // empty keeps the node's
  std::string snapshot_url{};  // a path below the cloud URL
  std::optional<Credentials> credentials{};

  static Result<CloudAssignmentStatus> FromJSON(const wire::Json& j);
};

class CloudClient {
 public:
  virtual ~CloudClient() = default;
  virtual Result<CloudAssignmentStatus> AssignmentStatus(const Context& ctx, std::string_view cloud_url,
                                                         std::string_view node_device_id) = 0;
  // address is used exactly as given; the caller has checked where it points.
  virtual Result<mastersync::ApplyMasterDataCommand> DownloadSnapshot(const Context& ctx, std::string_view address,
                                                                      std::string_view token) = 0;
  virtual Result<CloudRegisterResponse> RegisterDevice(const Context& ctx, std::string_view cloud_url,
                                                       const CloudRegisterRequest& request) = 0;
};

}  // namespace tarvos::pos::app::provisioning
