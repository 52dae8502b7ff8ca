// PIN login, logout and the session read.
#include <string>
#include <string_view>

#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/pos/api/handler.h"
#include "tarvos/internal/pos/api/meta.h"
#include "tarvos/internal/pos/api/writers.h"
#include "tarvos/internal/pos/app/auth/commands.h"

namespace tarvos::pos::api {

namespace {

namespace http = ::tarvos::platform::http;
namespace auth = ::tarvos::pos::app::auth;

// The host part of the connection's own peer address ("ip:port", "[v6]:port"):
// forwarding headers are the caller's to choose, so the PIN limiter never
// trusts them. Outside the server (tests) the remote address stands in.
std::string PeerAddress(const http::Request& request) {
  std::string_view addr = request.peer_addr.empty() ? std::string_view(request.remote_addr) : request.peer_addr;
  if (!addr.empty() && addr.front() == '[') {
    size_t close = addr.find(']');
    return std::string(addr.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  size_t colon = addr.rfind(':');
  // More than one colon without brackets is a bare IPv6 address.
  if (colon != std::string_view::npos && addr.find(':') == colon) return std::string(addr.substr(0, colon));
  return std::string(addr);
}

}  // namespace

void Handler::PinLogin(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<auth::PinLoginCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  // The address limiter counts by it, so it never comes from the body.
  command->peer_address = PeerAddress(request);
  WriteCreated(request, w, facade_->PinLogin(request.ctx, std::move(*command)));
}

void Handler::Logout(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<auth::LogoutCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  WriteOK(request, w, facade_->Logout(request.ctx, std::move(*command)));
}

// The session id is read from the query only; the device ids as usual.
void Handler::GetAuthSession(Request& request, ResponseWriter& w) const {
  WriteOK(request, w,
          facade_->GetSession(request.ctx, request.Query("session_id"), http::RequestNodeDeviceID(request),
                              http::RequestClientDeviceID(request)));
}

}  // namespace tarvos::pos::api
