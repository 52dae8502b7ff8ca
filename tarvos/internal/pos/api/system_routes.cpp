// Pairing and start-up: what a terminal reads before anyone logs in.
#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/pos/api/handler.h"
#include "tarvos/internal/pos/api/meta.h"
#include "tarvos/internal/pos/api/writers.h"

namespace tarvos::pos::api {

namespace http = ::tarvos::platform::http;
namespace mobileaccess = ::tarvos::pos::app::mobileaccess;

namespace {

// The local IP the connection arrived on ("ip:port" or "[v6]:port"); none
// outside the server or when it does not parse.
std::optional<mobileaccess::IP> RequestLocalAddress(const http::Request& request) {
  std::string_view addr = request.local_addr;
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = addr.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return mobileaccess::IP::Parse(host);
}

}  // namespace

// Pairing a fresh node needs no session; re-pairing a paired node needs an
// operator who may manage the organisation (the service decides from the
// identity stamped here).
void Handler::PairEdgeNode(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<::tarvos::pos::app::device::PairEdgeNodeCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  ::tarvos::pos::app::shared::CommandMeta meta;
  SetRequestMeta(meta, request);
  WriteCreated(request, w, facade_->PairEdgeNode(request.ctx, std::move(*command), meta));
}

void Handler::GetPairingStatus(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->GetPairingStatus(request.ctx));
}

void Handler::GetStartupStatus(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->GetStartupStatus(request.ctx));
}

// A read while the node waits for approval also asks the cloud.
void Handler::GetProvisioningStatus(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->GetProvisioningStatus(request.ctx));
}

// A node not provisioned yet registers without a session; a provisioned one
// needs an operator who may manage the organisation (the service decides
// from the identity stamped here).
void Handler::RegisterCloudProvisioning(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<::tarvos::pos::app::provisioning::RegisterCloudCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  ::tarvos::pos::app::shared::CommandMeta meta;
  SetRequestMeta(meta, request);
  WriteOK(request, w, facade_->RegisterCloud(request.ctx, *command, meta));
}

// Any operator session may read it; after the check the answer cannot fail.
void Handler::GetMobileAccess(Request& request, ResponseWriter& w) const {
  auto session = facade_->GetSession(request.ctx, request.Header(http::kHeaderSessionID),
                                     http::RequestNodeDeviceID(request), http::RequestClientDeviceID(request));
  if (!session) return http::Error(request, w, session.error());
  http::JSON(w, 200, facade_->MobileAccessConfig(request.ctx, RequestLocalAddress(request)).ToJSON());
}

}  // namespace tarvos::pos::api
