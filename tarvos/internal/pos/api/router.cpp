/*
 * Builds the HTTP routing table for the point-of-sale API: a method and path pattern go in, and a
 * call on a Handler member function comes out. A request passes through the middleware chain, is
 * matched against the root router or the one mounted at /api/v1, and reaches a small closure that
 * forwards the request and response writer to the bound operation. The closures share no mutable
 * state of their own; each carries a Handler copy that leads back to the same service facade.
 * Everything is registered before the router is handed to the caller.
 */
#include "tarvos/internal/pos/api/router.h"

#include <string>
#include <string_view>

#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/platform/http/middleware.h"
#include "tarvos/internal/pos/api/handler.h"

namespace tarvos::pos::api {

namespace http = ::tarvos::platform::http;

namespace {

using Operation = void (Handler::*)(Handler::Request&, Handler::ResponseWriter&) const;

// Each route holds its own copy: the handler is a reference and a few settings.
http::Handler Bind(const Handler& handler, Operation operation) {
  // Captures by value because the handler in NewRouter is a local that is gone by the time a
  // request arrives; a reference capture would dangle. The lambda is not mutable, so its copy is
  // const, which is why Operation accepts only const member functions. An operation with any other
  // signature fails to compile at its route. The pointer is called without a null test, so it must
  // name a real member.
  return [handler, operation](http::Request& request, http::ResponseWriter& w) { (handler.*operation)(request, w); };
}

}  // namespace

// The caller owns the returned router, but not the facade behind it: the handler copies inside the
// routes refer to that facade, so it has to outlive the router and any request still running.
std::unique_ptr<http::Router> NewRouter(::tarvos::pos::app::facade::Service& facade, const RouterOptions& options) {
  auto router = std::make_unique<http::Router>();
  // Outermost first. The log sits outside the recovery, so a request that
  // threw is logged with the 500 the recovery wrote; CORS is innermost, so
  // every answer, errors and the router's 404/405 included, carries it.
  router->Use(http::RequestID());
  // Placed ahead of the audit log so that whatever it changes on the request is already in place
  // when the log's turn comes.
  router->Use(http::RealIP());
  router->Use(http::RequestAuditLog());
  // Catches what is thrown further in, by the CORS layer, the router or an operation. An exception
  // from one of the three layers registered above it does not pass through here.
  router->Use(http::RecoverJSON());
  router->Use(http::LocalCORS());

  // The wildcard covers paths under the root without checking that a route exists for them, so
  // OPTIONS on an unknown path also gets 204 with no body.
  router->Options("/*", [](http::Request&, http::ResponseWriter& w) { w.WriteHeader(204); });
  // Probed often by every device: its one answer is a constant.
  router->Get("/health", [](http::Request&, http::ResponseWriter& w) { http::JSONText(w, 200, R"({"status":"ok"})"); });

  // Permissions are not checked here: every service runs its own operator gate.
  const Handler handler(facade, options);
  // Bound as a reference so the routes below land in the mounted router itself and not in a copy.
  // Patterns are relative to the prefix: "/orders/{id}" is served at /api/v1/orders/{id}, while
  // /health stays outside it.
  http::Router& v1 = router->Route("/api/v1");
  v1.Post("/auth/pin-login", Bind(handler, &Handler::PinLogin));
  v1.Post("/auth/logout", Bind(handler, &Handler::Logout));
  v1.Get("/auth/session", Bind(handler, &Handler::GetAuthSession));

  v1.Post("/system/pair", Bind(handler, &Handler::PairEdgeNode));
  v1.Get("/system/pairing-status", Bind(handler, &Handler::GetPairingStatus));
  v1.Get("/system/startup-status", Bind(handler, &Handler::GetStartupStatus));
  v1.Get("/system/mobile-access", Bind(handler, &Handler::GetMobileAccess));
  v1.Get("/system/events", Bind(handler, &Handler::SystemEvents));
  v1.Get("/system/provisioning-status", Bind(handler, &Handler::GetProvisioningStatus));
  v1.Post("/system/provisioning/register-cloud", Bind(handler, &Handler::RegisterCloudProvisioning));
  v1.Get("/ui/events", Bind(handler, &Handler::UIEvents));

  v1.Post("/orders", Bind(handler, &Handler::CreateOrder));
  v1.Get("/orders/current", Bind(handler, &Handler::GetCurrentOrder));
  v1.Get("/orders/active", Bind(handler, &Handler::ListActiveOrders));
  v1.Get("/orders/behavior", Bind(handler, &Handler::GetOrderBehavior));
  v1.Get("/orders/closed", Bind(handler, &Handler::ListClosedOrders));
  // This pattern also fits the fixed paths above: /orders/current would match with id "current".
  // Those literal routes have to win, so keep them ahead of this one, and treat a new literal GET
  // under /orders the same way.
  v1.Get("/orders/{id}", Bind(handler, &Handler::GetOrder));
  v1.Post("/orders/{id}/lines", Bind(handler, &Handler::AddOrderLine));
  // Two parameters are in play from here: id is the order and line_id the line within it. An
  // operation that looks a parameter up by name depends on the exact spelling between the braces,
  // so renaming one here means changing the operation too.
  v1.Patch("/orders/{id}/lines/{line_id}", Bind(handler, &Handler::ChangeOrderLineQuantity));
  v1.Patch("/orders/{id}/lines/{line_id}/modifiers", Bind(handler, &Handler::UpdateOrderLineModifiers));
  v1.Patch("/orders/{id}/lines/{line_id}/details", Bind(handler, &Handler::UpdateOrderLineDetails));
  v1.Post("/orders/{id}/lines/{line_id}/void", Bind(handler, &Handler::VoidOrderLine));
  v1.Post("/orders/{id}/close", Bind(handler, &Handler::CloseOrder));

  v1.Post("/orders/{id}/discounts", Bind(handler, &Handler::AddOrderDiscount));
  v1.Post("/orders/{id}/surcharges", Bind(handler, &Handler::AddOrderSurcharge));
  v1.Get("/pricing/policies", Bind(handler, &Handler::ListActivePricingPolicies));
  v1.Get("/orders/{id}/pricing", Bind(handler, &Handler::GetOrderPricing));

  // Singular to issue, plural to list: POST goes to /orders/{id}/precheck and GET to
  // /orders/{id}/prechecks.
  v1.Post("/orders/{id}/precheck", Bind(handler, &Handler::IssuePrecheck));
  v1.Get("/orders/{id}/prechecks", Bind(handler, &Handler::ListPrechecksByOrder));
  // The meaning of {id} follows the prefix. Here it is a precheck id, whereas in the two routes
  // above it is an order id.
  v1.Get("/prechecks/{id}", Bind(handler, &Handler::GetPrecheck));
  v1.Post("/prechecks/{id}/cancel", Bind(handler, &Handler::CancelPrecheck));
  v1.Post("/prechecks/{id}/reprint", Bind(handler, &Handler::ReprintPrecheck));

  v1.Post("/prechecks/{id}/payments", Bind(handler, &Handler::CapturePrecheckPayment));
  // Keyed by order, unlike the payment route above, which needs a precheck id.
  v1.Post("/orders/{id}/counter-payment", Bind(handler, &Handler::CounterPayment));
  v1.Get("/checks/{id}", Bind(handler, &Handler::GetCheck));
  v1.Get("/checks/{id}/print-confirmation", Bind(handler, &Handler::GetCheckPrintConfirmation));
  v1.Post("/checks/{id}/print-confirmation/retry", Bind(handler, &Handler::RetryCheckPrintConfirmation));
  v1.Get("/checks/{id}/financial-operations", Bind(handler, &Handler::ListCheckFinancialOperations));
  v1.Post("/checks/{id}/reprint", Bind(handler, &Handler::ReprintCheck));
  // Without a check id in the path, this goes to a different operation from the listing under
  // /checks/{id}.
  v1.Get("/financial-operations", Bind(handler, &Handler::ListFinancialOperations));
  v1.Post("/checks/{id}/cancellations", Bind(handler, &Handler::RecordCheckCancellation));
  v1.Post("/checks/{id}/refunds", Bind(handler, &Handler::RecordCheckRefund));
  v1.Post("/payments/{id}/refund", Bind(handler, &Handler::RefundPayment));
  v1.Post("/orders/{id}/cancel-unconfirmed", Bind(handler, &Handler::CancelUnconfirmedOrder));

  v1.Get("/print/jobs", Bind(handler, &Handler::ListPrintJobs));
  v1.Get("/print/jobs/{id}", Bind(handler, &Handler::GetPrintJob));
  v1.Post("/print/jobs/{id}/retry", Bind(handler, &Handler::RetryPrintJob));
  // Names both the job and one target within it; the shorter path above addresses the job as a
  // whole.
  v1.Post("/print/jobs/{id}/targets/{target_id}/retry", Bind(handler, &Handler::RetryPrintJobTarget));

  v1.Post("/employee-shifts/open", Bind(handler, &Handler::OpenShift));
  v1.Post("/employee-shifts/{id}/close", Bind(handler, &Handler::CloseShift));
  // No shift id appears in the path, so the operation has to work out which shift is meant by
  // other means. The same holds for /cash-shifts/current.
  v1.Get("/employee-shifts/current", Bind(handler, &Handler::CurrentShift));
  v1.Get("/employee-shifts/recent", Bind(handler, &Handler::RecentShifts));
  v1.Post("/cash-shifts/open", Bind(handler, &Handler::OpenCashSession));
  v1.Post("/cash-shifts/{id}/close", Bind(handler, &Handler::CloseCashSession));
  v1.Get("/cash-shifts/{id}/summary", Bind(handler, &Handler::CashSessionSummary));
  v1.Get("/cash-shifts/current", Bind(handler, &Handler::CurrentCashSession));
  v1.Get("/cash-drawer-events", Bind(handler, &Handler::ListCashDrawerEvents));
  v1.Post("/cash-drawer-events", Bind(handler, &Handler::RecordCashDrawerEvent));

  v1.Get("/print-routing/printers", Bind(handler, &Handler::ListPrintRoutingPrinters));
  v1.Post("/print-routing/printers", Bind(handler, &Handler::CreateEdgePrinter));
  v1.Patch("/print-routing/printers/{id}", Bind(handler, &Handler::UpdateEdgePrinter));
  v1.Delete("/print-routing/printers/{id}", Bind(handler, &Handler::DeactivateEdgePrinter));
  v1.Post("/print-routing/printers/{id}/test-print", Bind(handler, &Handler::TestPrintPrinter));
  v1.Get("/print-routing/adapters/{kind}/status", Bind(handler, &Handler::GetPrintAdapterStatus));
  v1.Get("/print-routing/adapters/{kind}/discovered", Bind(handler, &Handler::DiscoverPrintAdapterDevices));
  v1.Get("/print-routing/printers/{id}/binding", Bind(handler, &Handler::GetPrinterPhysicalBinding));
  v1.Post("/print-routing/printers/{id}/binding", Bind(handler, &Handler::BindPrinterPhysicalDevice));
  // Differs from the printer's own DELETE only by the last segment: with /binding the call reaches
  // DeletePrinterPhysicalBinding, without it DeactivateEdgePrinter.
  v1.Delete("/print-routing/printers/{id}/binding", Bind(handler, &Handler::DeletePrinterPhysicalBinding));
  v1.Patch("/print-routing/printers/{id}/binding/queue", Bind(handler, &Handler::UpdatePrinterQueue));
  v1.Get("/print-routing/sales-points", Bind(handler, &Handler::ListPrintRoutingSalesPoints));
  v1.Get("/print-routing/sections", Bind(handler, &Handler::ListPrintRoutingSections));
  v1.Get("/print-routing/routes", Bind(handler, &Handler::ListPrintRoutes));
  v1.Post("/print-routing/routes", Bind(handler, &Handler::CreatePrintRoute));
  v1.Patch("/print-routing/routes/{id}", Bind(handler, &Handler::UpdatePrintRoute));
  v1.Delete("/print-routing/routes/{id}", Bind(handler, &Handler::DeactivatePrintRoute));

  v1.Get("/halls", Bind(handler, &Handler::ListHalls));
  v1.Get("/tables", Bind(handler, &Handler::ListTables));
  v1.Get("/catalog/items", Bind(handler, &Handler::ListCatalogItems));
  v1.Get("/menu/items", Bind(handler, &Handler::ListMenuItems));
  v1.Get("/checks/{id}/tickets", Bind(handler, &Handler::ListCheckTickets));
  v1.Post("/tickets/{id}/reprint", Bind(handler, &Handler::ReprintTicket));
  v1.Get("/payment-methods", Bind(handler, &Handler::ListActivePaymentMethods));
  v1.Get("/currency", Bind(handler, &Handler::GetEffectiveCurrencyProfile));
  v1.Get("/waiter/context", Bind(handler, &Handler::WaiterContext));
  v1.Get("/checker/context", Bind(handler, &Handler::CheckerContext));
  // The path does not say which section is chosen, so the choice has to come from elsewhere in the
  // request.
  v1.Put("/checker/section", Bind(handler, &Handler::SelectCheckerSection));
  v1.Get("/checker/history", Bind(handler, &Handler::CheckerHistory));
  v1.Post("/checker/confirm", Bind(handler, &Handler::ConfirmCheckerTicket));

  v1.Get("/kitchen/tickets", Bind(handler, &Handler::ListKitchenTickets));
  v1.Get("/kitchen/order-queue", Bind(handler, &Handler::ListKitchenOrderQueue));
  v1.Get("/kitchen/catalog/items/{catalog_item_id}/recipe", Bind(handler, &Handler::GetKitchenRecipe));
  v1.Post("/kitchen/stock-receipts", Bind(handler, &Handler::CaptureKitchenStockReceipt));
  v1.Post("/kitchen/inventory-counts", Bind(handler, &Handler::CaptureKitchenInventoryCount));
  v1.Post("/kitchen/stock-write-offs", Bind(handler, &Handler::CaptureKitchenStockWriteOff));
  v1.Post("/kitchen/productions", Bind(handler, &Handler::CompleteKitchenProduction));
  v1.Get("/kitchen/proposals", Bind(handler, &Handler::ListKitchenProposals));
  v1.Post("/kitchen/catalog-suggestions", Bind(handler, &Handler::CreateKitchenCatalogSuggestion));
  v1.Post("/kitchen/recipe-suggestions", Bind(handler, &Handler::CreateKitchenRecipeSuggestion));
  v1.Get("/kitchen/stop-list", Bind(handler, &Handler::ListKitchenStopListState));
  // Changes are posted to a path of their own; /kitchen/stop-list itself accepts only GET.
  v1.Post("/kitchen/stop-list-updates", Bind(handler, &Handler::UpdateKitchenStopList));
  // Registers one POST route per word, seven in all; "accept" yields /kitchen/tickets/{id}/accept.
  // The views point at string literals, which live for the whole program, so the closures can keep
  // them after the loop ends. A word built at run time would need to be captured as a std::string
  // instead.
  for (std::string_view action : {"accept", "start", "hold", "ready", "serve", "recall", "cancel"}) {
    // The conversion to std::string is needed because a string literal and a string_view cannot be
    // joined with + directly.
    v1.Post("/kitchen/tickets/{id}/" + std::string(action),
            [handler, action](http::Request& request, http::ResponseWriter& w) {
              // Bind cannot be used here, since this operation takes a third argument. The action
              // comes from the route and not from the client's input, so through these routes the
              // operation sees only the seven words listed above; a different word matches none of
              // them.
              handler.ChangeKitchenTicketStatus(request, w, action);
            });
  }

  v1.Get("/sync/outbox", Bind(handler, &Handler::ListOutbox));
  v1.Get("/sync/local-events", Bind(handler, &Handler::ListLocalEvents));
  v1.Get("/sync/status", Bind(handler, &Handler::SyncStatus));
  v1.Post("/sync/retry-failed", Bind(handler, &Handler::RetryFailedOutbox));
  v1.Post("/sync/master-data/snapshots", Bind(handler, &Handler::ApplyMasterDataSnapshot));
  // "snapshots" fits {stream} as well, so the fixed route above must take precedence, and no
  // stream can be reached here under that name.
  v1.Post("/sync/master-data/{stream}", Bind(handler, &Handler::ApplyMasterDataStream));

  v1.Get("/storage/status", Bind(handler, &Handler::StorageStatus));
  // From here on the storage routes are POST, including the dry run, plans and lookup. None has a
  // path parameter, so their input must arrive with the request in another way.
  v1.Post("/storage/retention/dry-run", Bind(handler, &Handler::DryRunStorageRetention));
  v1.Post("/storage/archive/export-plan", Bind(handler, &Handler::StorageArchiveExportPlan));
  v1.Post("/storage/archive/export", Bind(handler, &Handler::ExportStorageArchive));
  v1.Post("/storage/archive/verify", Bind(handler, &Handler::StorageArchiveVerify));
  v1.Post("/storage/archive/read-plan", Bind(handler, &Handler::StorageArchiveReadPlan));
  v1.Post("/storage/archive/lookup", Bind(handler, &Handler::StorageArchiveLookup));
  v1.Post("/storage/archive/apply-plan", Bind(handler, &Handler::StorageArchiveApplyPlan));
  v1.Post("/storage/archive/apply-readiness", Bind(handler, &Handler::StorageArchiveApplyReadiness));
  // The local handler is destroyed on return, which is harmless to the routes because they hold
  // copies.
  return router;
}

}  // namespace tarvos::pos::api
