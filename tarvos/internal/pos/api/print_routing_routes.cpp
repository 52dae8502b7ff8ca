// The operators' routing screen: which printer prints which documents.
// Routes are only ever deactivated, never removed.
#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/pos/api/handler.h"
#include "tarvos/internal/pos/api/meta.h"
#include "tarvos/internal/pos/api/writers.h"

namespace tarvos::pos::api {

namespace http = ::tarvos::platform::http;
namespace printrouting = ::tarvos::pos::app::printrouting;


void Handler::ListPrintRoutingPrinters(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->ListRoutingPrintersAsOperator(request.ctx, RequestMeta(request)));
}

void Handler::ListPrintRoutingSalesPoints(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->ListRoutingSalesPointsAsOperator(request.ctx, RequestMeta(request)));
}

void Handler::ListPrintRoutingSections(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->ListRoutingSectionsAsOperator(request.ctx, RequestMeta(request)));
}

void Handler::ListPrintRoutes(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->ListPrintRoutesAsOperator(request.ctx, RequestMeta(request)));
}

void Handler::CreatePrintRoute(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<printrouting::PrintRouteCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  WriteCreated(request, w, facade_->CreatePrintRouteAsOperator(request.ctx, std::move(*command)));
}

void Handler::UpdatePrintRoute(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<printrouting::UpdatePrintRouteCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  WriteOK(request, w, facade_->UpdatePrintRouteAsOperator(request.ctx, request.PathParam("id"), std::move(*command)));
}

void Handler::DeactivatePrintRoute(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->DeactivatePrintRouteAsOperator(request.ctx, request.PathParam("id"), RequestMeta(request)));
}

}  // namespace tarvos::pos::api
