// The route handlers of the API. Each decodes or reads its input, stamps the
// request identity, calls one facade operation and writes the answer; all
// rules live in the services. Handler keeps no state beyond the shared facade,
// the stream timing and the streams' shared observation, so one copy serves
// every request thread.
#pragma once

#include <memory>
#include <string_view>

#include "tarvos/internal/platform/http/request.h"
#include "tarvos/internal/platform/http/response.h"
#include "tarvos/internal/pos/api/router.h"
#include "tarvos/internal/pos/api/stream_observations.h"
#include "tarvos/internal/pos/app/facade/service.h"

namespace tarvos::pos::api {

// Gathers the API's entry points in one small object that can be copied freely. An ordinary
// handler reads the request, goes through the facade pointer and answers through the response
// writer; it returns nothing, so refusals travel through the writer too. The two stream handlers
// stay inside their call instead, and turn the difference between successive observations into
// frames. Copies point to the same facade and the same observation object, while each holds its
// own copy of the options.
class Handler {
 public:
  using Request = ::tarvos::platform::http::Request;
  using ResponseWriter = ::tarvos::platform::http::ResponseWriter;

  // Keeps only the address of the facade, so the facade must outlive this object, its copies and
  // any stream still running. The options are copied, and later changes to the caller's object
  // have no effect here.
  Handler(::tarvos::pos::app::facade::Service& facade, const RouterOptions& options)
      : facade_(&facade), options_(options) {}

  // auth_routes.cpp
  void PinLogin(Request& request, ResponseWriter& w) const;
  // Handlers are const because several threads may be inside the same object at once. Data that
  // belongs to one request has to stay in locals, in the request or in the writer; kept in a
  // member, it would be shared between requests.
  void Logout(Request& request, ResponseWriter& w) const;
  void GetAuthSession(Request& request, ResponseWriter& w) const;

  // system_routes.cpp
  void PairEdgeNode(Request& request, ResponseWriter& w) const;
  void GetPairingStatus(Request& request, ResponseWriter& w) const;
  void GetStartupStatus(Request& request, ResponseWriter& w) const;
  void GetMobileAccess(Request& request, ResponseWriter& w) const;
  void GetProvisioningStatus(Request& request, ResponseWriter& w) const;
  void RegisterCloudProvisioning(Request& request, ResponseWriter& w) const;
  // checker_routes.cpp
  void CheckerContext(Request& request, ResponseWriter& w) const;
  void SelectCheckerSection(Request& request, ResponseWriter& w) const;
  void CheckerHistory(Request& request, ResponseWriter& w) const;
  void ConfirmCheckerTicket(Request& request, ResponseWriter& w) const;
  // order_routes.cpp
  void CreateOrder(Request& request, ResponseWriter& w) const;
  void GetCurrentOrder(Request& request, ResponseWriter& w) const;
  void ListActiveOrders(Request& request, ResponseWriter& w) const;
  void GetOrderBehavior(Request& request, ResponseWriter& w) const;
  void GetOrder(Request& request, ResponseWriter& w) const;
  void CloseOrder(Request& request, ResponseWriter& w) const;

  // sale_routes.cpp
  void AddOrderLine(Request& request, ResponseWriter& w) const;
  void ChangeOrderLineQuantity(Request& request, ResponseWriter& w) const;
  void UpdateOrderLineModifiers(Request& request, ResponseWriter& w) const;
  void UpdateOrderLineDetails(Request& request, ResponseWriter& w) const;
  void VoidOrderLine(Request& request, ResponseWriter& w) const;
  void AddOrderDiscount(Request& request, ResponseWriter& w) const;
  void AddOrderSurcharge(Request& request, ResponseWriter& w) const;
  void ListActivePricingPolicies(Request& request, ResponseWriter& w) const;
  void GetOrderPricing(Request& request, ResponseWriter& w) const;
  void IssuePrecheck(Request& request, ResponseWriter& w) const;
  void ListPrechecksByOrder(Request& request, ResponseWriter& w) const;
  void GetPrecheck(Request& request, ResponseWriter& w) const;
  void CancelPrecheck(Request& request, ResponseWriter& w) const;
  void ReprintPrecheck(Request& request, ResponseWriter& w) const;

  // check_routes.cpp
  void CapturePrecheckPayment(Request& request, ResponseWriter& w) const;
  void CounterPayment(Request& request, ResponseWriter& w) const;
  void GetCheck(Request& request, ResponseWriter& w) const;
  void GetCheckPrintConfirmation(Request& request, ResponseWriter& w) const;
  void RetryCheckPrintConfirmation(Request& request, ResponseWriter& w) const;
  void ReprintCheck(Request& request, ResponseWriter& w) const;
  void ListCheckFinancialOperations(Request& request, ResponseWriter& w) const;
  void ListFinancialOperations(Request& request, ResponseWriter& w) const;
  void ListClosedOrders(Request& request, ResponseWriter& w) const;
  void ListPrintJobs(Request& request, ResponseWriter& w) const;
  void GetPrintJob(Request& request, ResponseWriter& w) const;
  void RetryPrintJob(Request& request, ResponseWriter& w) const;
  void RetryPrintJobTarget(Request& request, ResponseWriter& w) const;

  // financial_routes.cpp
  void RecordCheckCancellation(Request& request, ResponseWriter& w) const;
  // Takes the check id from the path and sets it after decoding, so the path wins over the body. A
  // body that cannot be decoded is answered with its error and never reaches the facade.
  void RecordCheckRefund(Request& request, ResponseWriter& w) const;
  // Works on a payment id from the path instead of a check id; otherwise the sequence is the same
  // as for a check refund.
  void RefundPayment(Request& request, ResponseWriter& w) const;
  // Differs from the other three here in two ways: it also hands the caller's peer address to the
  // facade, and it answers through WriteOK where they use WriteCreated.
  void CancelUnconfirmedOrder(Request& request, ResponseWriter& w) const;

  // shift_cash_routes.cpp
  void OpenShift(Request& request, ResponseWriter& w) const;
  void CloseShift(Request& request, ResponseWriter& w) const;
  void CurrentShift(Request& request, ResponseWriter& w) const;
  void RecentShifts(Request& request, ResponseWriter& w) const;
  void OpenCashSession(Request& request, ResponseWriter& w) const;
  void CloseCashSession(Request& request, ResponseWriter& w) const;
  void CashSessionSummary(Request& request, ResponseWriter& w) const;
  void CurrentCashSession(Request& request, ResponseWriter& w) const;
  void ListCashDrawerEvents(Request& request, ResponseWriter& w) const;
  void RecordCashDrawerEvent(Request& request, ResponseWriter& w) const;

  // print_routing_routes.cpp
  void ListPrintRoutingPrinters(Request& request, ResponseWriter& w) const;
  void ListPrintRoutingSalesPoints(Request& request, ResponseWriter& w) const;
  void ListPrintRoutingSections(Request& request, ResponseWriter& w) const;
  void ListPrintRoutes(Request& request, ResponseWriter& w) const;
  void CreatePrintRoute(Request& request, ResponseWriter& w) const;
  void UpdatePrintRoute(Request& request, ResponseWriter& w) const;
  void DeactivatePrintRoute(Request& request, ResponseWriter& w) const;
  void CreateEdgePrinter(Request& request, ResponseWriter& w) const;
  void UpdateEdgePrinter(Request& request, ResponseWriter& w) const;
  void DeactivateEdgePrinter(Request& request, ResponseWriter& w) const;
  void TestPrintPrinter(Request& request, ResponseWriter& w) const;
  void GetPrintAdapterStatus(Request& request, ResponseWriter& w) const;
  void DiscoverPrintAdapterDevices(Request& request, ResponseWriter& w) const;
  void GetPrinterPhysicalBinding(Request& request, ResponseWriter& w) const;
  void BindPrinterPhysicalDevice(Request& request, ResponseWriter& w) const;
  void DeletePrinterPhysicalBinding(Request& request, ResponseWriter& w) const;
  void UpdatePrinterQueue(Request& request, ResponseWriter& w) const;

  // reference_routes.cpp
  void ListHalls(Request& request, ResponseWriter& w) const;
  void ListTables(Request& request, ResponseWriter& w) const;
  void ListCatalogItems(Request& request, ResponseWriter& w) const;
  void ListMenuItems(Request& request, ResponseWriter& w) const;
  void ListActivePaymentMethods(Request& request, ResponseWriter& w) const;
  void GetEffectiveCurrencyProfile(Request& request, ResponseWriter& w) const;
  void WaiterContext(Request& request, ResponseWriter& w) const;

  // ticket_routes.cpp
  void ListCheckTickets(Request& request, ResponseWriter& w) const;
  void ReprintTicket(Request& request, ResponseWriter& w) const;

  // kitchen_routes.cpp
  void ListKitchenTickets(Request& request, ResponseWriter& w) const;
  void ListKitchenOrderQueue(Request& request, ResponseWriter& w) const;
  // The seven move routes share it; action is the last word of their path.
  void ChangeKitchenTicketStatus(Request& request, ResponseWriter& w, std::string_view action) const;
  void GetKitchenRecipe(Request& request, ResponseWriter& w) const;
  void CaptureKitchenStockReceipt(Request& request, ResponseWriter& w) const;
  void CaptureKitchenInventoryCount(Request& request, ResponseWriter& w) const;
  void CaptureKitchenStockWriteOff(Request& request, ResponseWriter& w) const;
  void CompleteKitchenProduction(Request& request, ResponseWriter& w) const;
  void UpdateKitchenStopList(Request& request, ResponseWriter& w) const;
  // An unsupported action or kind is refused with 400, and so is a key the command does not
  // declare. Sending the same command again creates no second proposal: the answer is 201 again,
  // with the proposal's current status and replayed set to true.
  void CreateKitchenCatalogSuggestion(Request& request, ResponseWriter& w) const;
  // A change of preparation time may be at most 120 minutes: 120 is accepted, while 121 more or
  // less is refused with a limit code. The check has to cope with the most negative 64-bit
  // integer, whose absolute value cannot be represented, so it must not simply negate the number.
  void CreateKitchenRecipeSuggestion(Request& request, ResponseWriter& w) const;
  // Lists newest first. Without a status filter an approved proposal is left out, while pending
  // and synced ones are shown; ask for status=approved to see it. Unknown kinds or statuses and a
  // negative limit get 400 instead of an empty list, and kinds are compared with their case.
  void ListKitchenProposals(Request& request, ResponseWriter& w) const;
  void ListKitchenStopListState(Request& request, ResponseWriter& w) const;

  // master_data_routes.cpp
  void ApplyMasterDataSnapshot(Request& request, ResponseWriter& w) const;
  void ApplyMasterDataStream(Request& request, ResponseWriter& w) const;
  // sync_routes.cpp
  void ListOutbox(Request& request, ResponseWriter& w) const;
  void ListLocalEvents(Request& request, ResponseWriter& w) const;
  void SyncStatus(Request& request, ResponseWriter& w) const;
  void RetryFailedOutbox(Request& request, ResponseWriter& w) const;

  // storage_routes.cpp
  void StorageStatus(Request& request, ResponseWriter& w) const;
  void DryRunStorageRetention(Request& request, ResponseWriter& w) const;
  void StorageArchiveExportPlan(Request& request, ResponseWriter& w) const;
  void ExportStorageArchive(Request& request, ResponseWriter& w) const;
  void StorageArchiveVerify(Request& request, ResponseWriter& w) const;
  void StorageArchiveReadPlan(Request& request, ResponseWriter& w) const;
  void StorageArchiveLookup(Request& request, ResponseWriter& w) const;
  void StorageArchiveApplyPlan(Request& request, ResponseWriter& w) const;
  void StorageArchiveApplyReadiness(Request& request, ResponseWriter& w) const;

  // events.cpp: long-lived streams; each holds its request thread until the
  // request's context ends.
  void SystemEvents(Request& request, ResponseWriter& w) const;
  // Needs a session, refused with 401, and a writer that can flush, refused with 400; both are
  // checked before the first frame so that the error can still be ordinary JSON. The stream opens
  // with a snapshot request that carries the current revision. After that it sends invalidations
  // per scope, or one new snapshot request when more than 100 events arrived since the last poll
  // or the event count fell.
  void UIEvents(Request& request, ResponseWriter& w) const;

 private:
  // What the streams watch on node: the shared observation (events.cpp).
  ::platform::Result<UIObservation> Observe(const ::platform::Context& ctx, const std::string& node) const;

  ::tarvos::pos::app::facade::Service* facade_;
  // Set at construction and only read by the const handlers, so request threads need no lock for
  // it.
  RouterOptions options_;
  // Created once per constructed handler and then shared by its copies, which lets their streams
  // use one observation. Giving each copy its own object would end that sharing. The const on the
  // handlers protects the pointer, not the object behind it, so whatever locking concurrent
  // streams need has to happen inside StreamObservations. A handler that has been moved from holds
  // null here and must not serve streams.
  std::shared_ptr<StreamObservations> observations_ = std::make_shared<StreamObservations>();
};

}  // namespace tarvos::pos::api
