// Pairing and start-up: what a terminal reads before anyone logs in.
#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/pos/api/handler.h"
#include "tarvos/internal/pos/api/meta.h"
#include "tarvos/internal/pos/api/writers.h"

namespace tarvos::pos::api {

namespace http = ::tarvos::platform::http;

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

}  // namespace tarvos::pos::api
