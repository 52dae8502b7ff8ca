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
