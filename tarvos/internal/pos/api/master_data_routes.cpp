// Master data pushed by the cloud (or by an operator who may manage the
// organisation). The caller is checked before the body is even decoded.
#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/pos/api/handler.h"
#include "tarvos/internal/pos/api/meta.h"
#include "tarvos/internal/pos/api/router.h"
#include "tarvos/internal/pos/api/writers.h"

namespace tarvos::pos::api {

namespace http = ::tarvos::platform::http;
namespace mastersync = ::tarvos::pos::app::mastersync;

namespace {

::platform::Status Admit(const Handler::Request& request, ::tarvos::pos::app::facade::Service& facade) {
  ::tarvos::pos::app::shared::CommandMeta caller;
  // This meta serves the permission check only. The command that is applied gets its own, set in
  // Apply once the body is decoded.
  SetRequestMeta(caller, request);
  return facade.AuthorizeMasterDataIngest(request.ctx, BearerToken(request), caller);
}

void Apply(const Handler::Request& request, ::tarvos::pos::app::facade::Service& facade,
           std::optional<std::string> path_stream, Handler::ResponseWriter& w) {
  if (auto allowed = Admit(request, facade); !allowed) return http::Error(request, w, allowed.error());
  auto command = http::Decode<mastersync::ApplyMasterDataCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  // A stream named in the path replaces the one in the body. The snapshot route passes nullopt, so
  // there the body's value stands.
  if (path_stream) command->stream = std::move(*path_stream);
  // Set after decoding, so that an origin claimed in the body does not decide how the push is
  // treated.
  SetCloudSyncRequestMeta(command->meta, request);
  WriteOK(request, w, facade.ApplyMasterData(request.ctx, std::move(*command)));
}

}  // namespace

std::function<::platform::Status(const http::Request&)> AdmitMasterDataCaller(
    ::tarvos::pos::app::facade::Service& facade) {
  // The facade is captured by reference and must outlive the returned function. Sharing Admit
  // keeps this check the same as the one the routes make.
  return [&facade](const http::Request& request) { return Admit(request, facade); };
}

void Handler::ApplyMasterDataSnapshot(Request& request, ResponseWriter& w) const {
  Apply(request, *facade_, std::nullopt, w);
}

void Handler::ApplyMasterDataStream(Request& request, ResponseWriter& w) const {
  Apply(request, *facade_, request.PathParam("stream"), w);
}

}  // namespace tarvos::pos::api
