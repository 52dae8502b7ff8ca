// The operators' routing screen: which printer prints which documents, the
// node's own printers with their test print, and the USB printers' bindings
// to the devices the printer agent sees. Routes and printers are only ever
// deactivated, never removed.
#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/platform/http/query.h"
#include "tarvos/internal/pos/api/handler.h"
#include "tarvos/internal/pos/api/meta.h"
#include "tarvos/internal/pos/api/writers.h"

namespace tarvos::pos::api {

namespace http = ::tarvos::platform::http;
namespace printrouting = ::tarvos::pos::app::printrouting;
namespace print = ::tarvos::pos::app::print;


// Turns each request of the routing screen into one facade call made as the operator and writes
// the outcome as JSON or as an error. Handlers that take a body decode it into a command first,
// stop with the decode error if that fails, and then fill in the request's metadata. The others
// build their call from the path, the query and the metadata alone. The handlers keep no state
// between requests, so the rules about routes, printers and bindings are applied behind the
// facade.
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
  // Returning here keeps a body that cannot be decoded from ever reaching the facade, so it
  // changes nothing.
  if (!command) return http::Error(request, w, command.error());
  // The metadata has to be in place before the command is moved into the facade call; after that
  // the command must not be used again.
  SetRequestMeta(command->meta, request);
  WriteCreated(request, w, facade_->CreatePrintRouteAsOperator(request.ctx, std::move(*command)));
}

void Handler::UpdatePrintRoute(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<printrouting::UpdatePrintRouteCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  // The path names the route to change, and its id is passed beside the command, not inside it.
  WriteOK(request, w, facade_->UpdatePrintRouteAsOperator(request.ctx, request.PathParam("id"), std::move(*command)));
}

void Handler::DeactivatePrintRoute(Request& request, ResponseWriter& w) const {
  // No body is read, but the facade's result goes back in the answer, unlike the bare 204 of the
  // test print.
  WriteOK(request, w, facade_->DeactivatePrintRouteAsOperator(request.ctx, request.PathParam("id"), RequestMeta(request)));
}

void Handler::CreateEdgePrinter(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<print::EdgePrinterCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  WriteCreated(request, w, facade_->CreateEdgePrinterAsOperator(request.ctx, std::move(*command)));
}

void Handler::UpdateEdgePrinter(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<print::UpdateEdgePrinterCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  // As with routes, the printer's id comes from the path and the decoded body holds only the
  // changes.
  WriteOK(request, w, facade_->UpdateEdgePrinterAsOperator(request.ctx, request.PathParam("id"), std::move(*command)));
}

void Handler::DeactivateEdgePrinter(Request& request, ResponseWriter& w) const {
  WriteOK(request, w,
          facade_->DeactivateEdgePrinterAsOperator(request.ctx, request.PathParam("id"), RequestMeta(request)));
}

// No body is read; success is a bare 204.
void Handler::TestPrintPrinter(Request& request, ResponseWriter& w) const {
  // Success has nothing to send back, so the result is checked here instead of being handed to
  // WriteOK; a failed print goes out as an ordinary error answer.
  auto printed = facade_->TestPrintPrinterAsOperator(request.ctx, request.PathParam("id"), RequestMeta(request));
  if (!printed) return http::Error(request, w, printed.error());
  w.WriteHeader(204);
}

void Handler::GetPrintAdapterStatus(Request& request, ResponseWriter& w) const {
  // The kind is passed on as the path gives it. The binding tests expect a blank one to be
  // answered as quillon and an unknown one with 400, and both are decided behind this call.
  WriteOK(request, w, facade_->GetAdapterStatusAsOperator(request.ctx, request.PathParam("kind"), RequestMeta(request)));
}

// The query values never fail: each falls back as the discovery defaults say.
void Handler::DiscoverPrintAdapterDevices(Request& request, ResponseWriter& w) const {
  print::DiscoverAdapterDevicesCommand command;
  command.meta = RequestMeta(request);
  command.adapter_kind = request.PathParam("kind");
  // With neither value in the query, USB is scanned and the network is not.
  command.scan_usb = http::QueryBoolDefault(request, "scan_usb", true);
  command.scan_network = http::QueryBoolDefault(request, "scan_network", false);
  // Items are split at commas, and blank or unreadable ones are dropped: " 9100, abc ,9101" gives
  // 9100 and 9101, and "a,, b" gives a and b.
  command.network_ports = http::QueryInts(request.Query("network_ports"));
  command.network_targets = http::QueryStrings(request.Query("network_targets"));
  // No default is set here. Further on, "abc" and -5 reach the agent as 10000, and a huge value as
  // 60000.
  command.timeout_ms = http::LenientInt64(request.Query("timeout_ms"));
  WriteOK(request, w, facade_->DiscoverAdapterDevicesAsOperator(request.ctx, std::move(command)));
}

// A printer without a binding, or one the store does not hold, answers null.
void Handler::GetPrinterPhysicalBinding(Request& request, ResponseWriter& w) const {
  // The status is 200 in those cases as well, so a client has to look at the body and not wait for
  // a 404.
  WriteOptionalOK(request, w,
                  facade_->GetPrinterPhysicalBindingAsOperator(request.ctx, request.PathParam("id"),
                                                               RequestMeta(request)));
}

void Handler::BindPrinterPhysicalDevice(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<print::BindPrinterPhysicalDeviceCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  // The answer is 201 even if the printer was bound before and the new binding replaces the old
  // one.
  WriteCreated(request, w,
               facade_->BindPrinterPhysicalDeviceAsOperator(request.ctx, request.PathParam("id"), std::move(*command)));
}

void Handler::DeletePrinterPhysicalBinding(Request& request, ResponseWriter& w) const {
  auto deleted =
      facade_->DeletePrinterPhysicalBindingAsOperator(request.ctx, request.PathParam("id"), RequestMeta(request));
  if (!deleted) return http::Error(request, w, deleted.error());
  // A USB printer that had no binding gets this same answer, so repeating the delete does no harm.
  http::JSON(w, 200, http::Json{{"status", "deleted"}});
}

void Handler::UpdatePrinterQueue(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<print::UpdatePrinterQueueCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  // The printer must be bound already, otherwise the answer is 404. What comes back is the
  // binding, which a queue change leaves as it was.
  WriteOK(request, w, facade_->UpdatePrinterQueueAsOperator(request.ctx, request.PathParam("id"), std::move(*command)));
}

}  // namespace tarvos::pos::api
