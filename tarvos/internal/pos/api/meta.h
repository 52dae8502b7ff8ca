// Request identity for operator commands: the device, employee and session
// ids that terminals send in headers (node and client device also in the
// query) fill the blanks a command body left in its CommandMeta. Pure.
#pragma once

#include "tarvos/internal/platform/http/request.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"

namespace tarvos::pos::api {

// A non-blank body value wins over the header, the header over the query;
// "X-Actor-Employee-ID" and "X-Session-ID" have no query form. The origin is
// always "edge_device": a terminal cannot claim to be the cloud.
void SetRequestMeta(::tarvos::pos::app::shared::CommandMeta& meta, const ::tarvos::platform::http::Request& request);

// The device key of the connection's own peer address ("ip:port",
// "[v6]:port"): the IPv4 address, or the IPv6 address's /64 (http::PeerNetworkKey).
// Forwarding headers are the caller's to choose, so the PIN limiters never
// trust them; PIN commands carry it beside their meta. Outside the server
// (tests) the remote address stands in.
std::string PeerAddress(const ::tarvos::platform::http::Request& request);

// A fresh CommandMeta stamped from the request, for routes without a body.
::tarvos::pos::app::shared::CommandMeta RequestMeta(const ::tarvos::platform::http::Request& request);

// For pushes from the cloud, after their caller check: the origin is
// "cloud_sync" and the node device id comes from the body, else the request.
void SetCloudSyncRequestMeta(::tarvos::pos::app::shared::CommandMeta& meta,
                             const ::tarvos::platform::http::Request& request);

// The token of an "Authorization: Bearer …" header; empty when there is none.
std::string BearerToken(const ::tarvos::platform::http::Request& request);

}  // namespace tarvos::pos::api
