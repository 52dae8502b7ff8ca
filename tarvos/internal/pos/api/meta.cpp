/*
 * Works out who a request speaks for, without touching a database. The CommandMeta stampers fix
 * the origin first and then trim what the body sent. Only fields still blank are filled from the
 * request, and a second pass normalizes the result. The peer address and the bearer token are read
 * separately and never enter the CommandMeta.
 */
#include "tarvos/internal/pos/api/meta.h"

#include "platform/text/text.h"
#include "tarvos/internal/platform/http/peer_key.h"

namespace tarvos::pos::api {

namespace http = ::tarvos::platform::http;
namespace shared = ::tarvos::pos::app::shared;

namespace {

// The host part of "ip:port" or "[v6]:port".
std::string_view HostOf(std::string_view addr) {
  // "[::1]:8080" has its closing bracket at index 4, so three characters from index 1 give "::1".
  // With no closing bracket, everything after the opening one is returned.
  if (!addr.empty() && addr.front() == '[') {
    size_t close = addr.find(']');
    return addr.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  }
  size_t colon = addr.rfind(':');
  // More than one colon without brackets is a bare IPv6 address.
  if (colon != std::string_view::npos && addr.find(':') == colon) return addr.substr(0, colon);
  return addr;
}

}  // namespace

std::string PeerAddress(const http::Request& request) {
  return http::PeerNetworkKey(HostOf(request.peer_addr.empty() ? std::string_view(request.remote_addr) : request.peer_addr));
}

void SetRequestMeta(shared::CommandMeta& meta, const http::Request& request) {
  meta.origin = shared::kOriginEdgeDevice;
  // Trimming first lets a body value of blanks give way to the header.
  shared::NormalizeDeviceMeta(meta);
  // Normalizing has already moved an older device_id into a blank node_device_id, so the request
  // is asked only when both were blank.
  if (meta.node_device_id.empty()) {
    meta.node_device_id = http::RequestNodeDeviceID(request);
    meta.device_id = meta.node_device_id;
  }
  if (meta.client_device_id.empty()) meta.client_device_id = http::RequestClientDeviceID(request);
  if (meta.actor_employee_id.empty()) meta.actor_employee_id = request.Header(http::kHeaderActorEmployeeID);
  if (meta.session_id.empty()) meta.session_id = request.Header(http::kHeaderSessionID);
  shared::NormalizeDeviceMeta(meta);
}

shared::CommandMeta RequestMeta(const http::Request& request) {
  shared::CommandMeta meta;
  SetRequestMeta(meta, request);
  return meta;
}

// Client device, employee and session ids stay as the body gave them.
void SetCloudSyncRequestMeta(shared::CommandMeta& meta, const http::Request& request) {
  meta.origin = shared::kOriginCloudSync;
  shared::NormalizeDeviceMeta(meta);
  if (meta.node_device_id.empty()) {
    meta.node_device_id = http::RequestNodeDeviceID(request);
    meta.device_id = meta.node_device_id;
  }
  shared::NormalizeDeviceMeta(meta);
}

std::string BearerToken(const http::Request& request) {
  const std::string header = request.Header("Authorization");
  std::string_view value = ::platform::text::TrimSpace(header);
  constexpr std::string_view kScheme = "bearer ";
  // The trimmed value must be longer than the seven characters of "bearer ", so a lone "Bearer"
  // yields an empty token.
  if (value.size() <= kScheme.size() || !http::EqualFold(value.substr(0, kScheme.size()), kScheme)) return {};
  return std::string(::platform::text::TrimSpace(value.substr(kScheme.size())));
}

}  // namespace tarvos::pos::api
