/*
 * Turns the three provisioning calls into one HTTP request each and their answers into records.
 * Each call goes the same way: build the URL, send, pass a transport error on, refuse a status
 * outside 2xx, then hand the body to Decode. The two device calls normalise their base URL first,
 * while the snapshot call takes a full address and adds the bearer header. That call also has to
 * clean its decode errors, since it is the one that knows a secret.
 */
#include "tarvos/internal/pos/infra/provisioninghttp/client.h"

#include "tarvos/internal/pos/domain/wire/peer.h"

#include <fmt/format.h>

#include "platform/text/text.h"
#include "tarvos/internal/platform/endpoint/endpoint.h"
#include "tarvos/internal/platform/endpoint/url.h"

namespace tarvos::pos::infra::provisioninghttp {

using ::platform::Error;
using ::platform::Fail;
namespace httpclient = ::platform::httpclient;
namespace wire = ::tarvos::pos::domain::wire;
namespace endpoint = ::tarvos::platform::endpoint;

namespace {

// A 204 counts as success here, and its empty body then fails in Decode.
bool Success(int status) { return status >= 200 && status <= 299; }

// The answer's first JSON value as T, or why not.
template <class T>
Result<T> Decode(const httpclient::Response& answer, size_t limit) {
  // Checked before parsing: a cut body would otherwise be reported as broken JSON instead of as
  // too long.
  if (answer.truncated) return Fail(fmt::format("cloud answer exceeds {} bytes", limit));
  auto value = wire::ParseFirstValue(answer.body);
  if (!value) return Fail(value.error());
  return wire::DecodeKnownKeys<T>(std::move(*value));
}

}  // namespace

CloudClient::CloudClient(httpclient::Client http) : http_(std::move(http)) {}

Result<provisioning::CloudRegisterResponse> CloudClient::RegisterDevice(
    const Context& ctx, std::string_view cloud_url, const provisioning::CloudRegisterRequest& request) {
  auto base = endpoint::NormalizeHTTPBase(cloud_url);
  if (!base) return Fail(base.error());
  auto answer = http_.Do(ctx, {.method = "POST",
                               .url = *base + "/api/v1/devices/register",
                               .headers = {{"Content-Type", "application/json"}},
                               .body = wire::Marshal(request.ToJSON()),
                               .max_response_bytes = kDeviceAnswerLimit});
  if (!answer) return Fail(answer.error());
  // The error names the status only; what the cloud wrote in the body stays out of it.
  if (!Success(answer->status)) return Fail(fmt::format("cloud request returned {}", answer->status));
  return Decode<provisioning::CloudRegisterResponse>(*answer, kDeviceAnswerLimit);
}

Result<provisioning::CloudAssignmentStatus> CloudClient::AssignmentStatus(const Context& ctx,
                                                                         std::string_view cloud_url,
                                                                         std::string_view node_device_id) {
  auto base = endpoint::NormalizeHTTPBase(cloud_url);
  if (!base) return Fail(base.error());
  // The id is one path segment whatever it holds.
  std::string url = *base + "/api/v1/devices/" + endpoint::PathSegmentEscape(node_device_id) + "/assignment-status";
  auto answer = http_.Do(ctx, {.method = "GET", .url = url, .max_response_bytes = kDeviceAnswerLimit});
  if (!answer) return Fail(answer.error());
  if (!Success(answer->status)) return Fail(fmt::format("cloud assignment status returned {}", answer->status));
  return Decode<provisioning::CloudAssignmentStatus>(*answer, kDeviceAnswerLimit);
}

Result<::tarvos::pos::app::mastersync::ApplyMasterDataCommand> CloudClient::DownloadSnapshot(
    const Context& ctx, std::string_view address, std::string_view token) {
  // White space around a stored token would end up in the header: " abc\n" is sent as "Bearer
  // abc". The trimmed form is also the one searched for in the error below.
  std::string bearer(::platform::text::TrimSpace(token));
  auto answer = http_.Do(ctx, {.method = "GET",
                               .url = std::string(address),
                               .headers = {{"Authorization", "Bearer " + bearer}},
                               .max_response_bytes = kSnapshotAnswerLimit});
  if (!answer) return Fail(answer.error());
  if (!Success(answer->status)) return Fail(fmt::format("cloud snapshot download returned {}", answer->status));
  auto package = Decode<::tarvos::pos::app::mastersync::ApplyMasterDataCommand>(*answer, kSnapshotAnswerLimit);
  // A decoder's message quotes the body, which could echo the credential.
  if (!package && !bearer.empty()) {
    std::string text = httpclient::RedactSecret(package.error().Text(), bearer);
    // A new error is made from the text only when redaction changed it; otherwise the decoder's
    // own error is returned as it was.
    if (text != package.error().Text()) return Fail(text);
  }
  return package;
}

}  // namespace tarvos::pos::infra::provisioninghttp
