// The cloud device client: the provisioning service's CloudClient over HTTP.
// It registers the node, reads its assignment status and downloads the
// assigned snapshot with the node's bearer token; only that download carries
// a credential. Answers are read up to their bounds and decoded from their
// first JSON value, keys the records do not declare dropped. Never retries:
// the provisioning step decides. Holds its HTTP client only, set once: calls
// may run on several threads at the same time.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/httpclient/client.h"
#include "tarvos/internal/pos/app/provisioning/cloud_client.h"

namespace tarvos::pos::infra::provisioninghttp {

namespace provisioning = ::tarvos::pos::app::provisioning;
using ::platform::Context;
using ::platform::Result;

// How much of an answer is read; a longer one fails.
inline constexpr size_t kDeviceAnswerLimit = 64 * 1024;
// As much as the master-data ingest route takes in one body.
inline constexpr size_t kSnapshotAnswerLimit = 64u << 20;

class CloudClient final : public provisioning::CloudClient {
 public:
  // The HTTP client's time-out bounds each whole call (10 s unless given).
  explicit CloudClient(::platform::httpclient::Client http = ::platform::httpclient::Client());

  Result<provisioning::CloudAssignmentStatus> AssignmentStatus(const Context& ctx, std::string_view cloud_url,
                                                               std::string_view node_device_id) override;
  Result<::tarvos::pos::app::mastersync::ApplyMasterDataCommand> DownloadSnapshot(const Context& ctx,
                                                                                 std::string_view address,
                                                                                 std::string_view token) override;
  Result<provisioning::CloudRegisterResponse> RegisterDevice(const Context& ctx, std::string_view cloud_url,
                                                             const provisioning::CloudRegisterRequest& request) override;

 private:
  ::platform::httpclient::Client http_;
};

}  // namespace tarvos::pos::infra::provisioninghttp
