// The application facade: the composition root of the application layer and
// the one object through which the HTTP API and the workers reach the
// services. Built once at start-up, read-only afterwards, shared by every
// thread. Each service joins it as it is built.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/clock/clock.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/app/auth/service.h"
#include "tarvos/internal/pos/app/cash/service.h"
#include "tarvos/internal/pos/app/catalog/service.h"
#include "tarvos/internal/pos/app/check/capture.h"
#include "tarvos/internal/pos/app/check/financial.h"
#include "tarvos/internal/pos/app/check/reads.h"
#include "tarvos/internal/pos/app/check/service.h"
#include "tarvos/internal/pos/app/checker/service.h"
#include "tarvos/internal/pos/app/floor/service.h"
#include "tarvos/internal/pos/app/kitchen/service.h"
#include "tarvos/internal/pos/app/menu/service.h"
#include "tarvos/internal/pos/app/order/service.h"
#include "tarvos/internal/pos/app/precheck/service.h"
#include "tarvos/internal/pos/app/pricing/service.h"
#include "tarvos/internal/pos/app/restaurant/service.h"
#include "tarvos/internal/pos/app/ticket/service.h"
#include "tarvos/internal/pos/app/device/service.h"
#include "tarvos/internal/pos/app/facade/records.h"
#include "tarvos/internal/pos/app/mastersync/service.h"
#include "tarvos/internal/pos/app/mobileaccess/resolver.h"
#include "tarvos/internal/pos/app/mobileaccess/view.h"
#include "tarvos/internal/pos/app/print/adapterhost/adapter_sender.h"
#include "tarvos/internal/pos/app/print/adapterhost/client_ref.h"
#include "tarvos/internal/pos/app/print/printer_service.h"
#include "tarvos/internal/pos/app/print/processing.h"
#include "tarvos/internal/pos/app/print/sender.h"
#include "tarvos/internal/pos/app/print/service.h"
#include "tarvos/internal/pos/app/print/worker.h"
#include "tarvos/internal/pos/app/provisioning/commands.h"
#include "tarvos/internal/pos/app/provisioning/service.h"
#include "tarvos/internal/platform/receipt/printerio/linux_transport.h"
#include "tarvos/internal/pos/app/printrouting/service.h"
#include "tarvos/internal/pos/app/reportdelivery/service.h"
#include "tarvos/internal/pos/app/shift/service.h"
#include "tarvos/internal/pos/app/storage/service.h"
#include "tarvos/internal/pos/app/syncexchange/service.h"
#include "tarvos/internal/pos/app/shared/outbox_service.h"
#include "tarvos/internal/pos/app/syncsender/ports.h"
#include "tarvos/internal/pos/ports/device.h"
#include "tarvos/internal/pos/ports/master_data.h"
#include "tarvos/internal/pos/ports/outbox.h"
#include "tarvos/internal/pos/ports/restaurant_floor.h"
#include "tarvos/internal/pos/ports/staff.h"

namespace tarvos::pos::app::facade {

using ::platform::Context;
using ::platform::Result;
namespace sync = ::tarvos::pos::domain::sync;
namespace wire = ::tarvos::pos::domain::wire;
namespace employee = ::tarvos::pos::domain::employee;

// The areas of the repository port the services built so far use.
struct Repositories {
  ::tarvos::pos::ports::OutboxRepository& outbox;
  ::tarvos::pos::ports::LocalEventRepository& local_events;
  ::tarvos::pos::ports::StaffRepository& staff;
  ::tarvos::pos::ports::DeviceRepository& devices;
  ::tarvos::pos::ports::SyncStateRepository& sync_states;
  ::tarvos::pos::ports::RestaurantRepository& restaurants;
  ::tarvos::pos::ports::FloorRepository& floor;
  ::tarvos::pos::ports::MasterDataRepository& master_data;
  ::tarvos::pos::ports::PaymentMethodRepository& payment_methods;
  ::tarvos::pos::ports::CurrencyRepository& currencies;
  ::tarvos::pos::ports::ShiftRepository& shifts;
  ::tarvos::pos::ports::CashRepository& cash;
  ::tarvos::pos::ports::PrintQueueRepository& print_jobs;
  ::tarvos::pos::ports::PrintRouteRepository& print_routes;
  ::tarvos::pos::ports::PrinterRepository& printers;
  ::tarvos::pos::ports::ReportDeliveryRepository& report_deliveries;
  ::tarvos::pos::ports::CatalogRepository& catalog;
  ::tarvos::pos::ports::MenuRepository& menu;
  ::tarvos::pos::ports::TicketRepository& tickets;
  ::tarvos::pos::ports::OrderRepository& orders;
  ::tarvos::pos::ports::CheckRepository& checks;
  ::tarvos::pos::ports::PrecheckRepository& prechecks;
  ::tarvos::pos::ports::KitchenRepository& kitchen;
  ::tarvos::pos::ports::InventoryRepository& inventory;
  ::tarvos::pos::ports::OrderAdjustmentRepository& adjustments;
  ::tarvos::pos::ports::PricingRepository& pricing;
  ::tarvos::pos::ports::PaymentRepository& payments;
  ::tarvos::pos::ports::FinancialOperationRepository& financial_operations;
  ::tarvos::pos::ports::CheckerRepository& checker;
  ::tarvos::pos::ports::StorageLifecycleRepository& storage_lifecycle;
};

// Every area from one store that implements them all.
template <class Store>
Repositories RepositoriesOf(Store& store) {
  // One object is bound to every reference, so Store has to convert to each port type and a store
  // that lacks one fails to compile. The initializers must follow the declaration order of
  // Repositories, and a reference member cannot be left out, so a new area is added at the same
  // position in both places. Only references are kept: the store has to outlive every copy of the
  // returned struct.
  return Repositories{.outbox = store,
                      .local_events = store,
                      .staff = store,
                      .devices = store,
                      .sync_states = store,
                      .restaurants = store,
                      .floor = store,
                      .master_data = store,
                      .payment_methods = store,
                      .currencies = store,
                      .shifts = store,
                      .cash = store,
                      .print_jobs = store,
                      .print_routes = store,
                      .printers = store,
                      .report_deliveries = store,
                      .catalog = store,
                      .menu = store,
                      .tickets = store,
                      .orders = store,
                      .checks = store,
                      .prechecks = store,
                      .kitchen = store,
                      .inventory = store,
                      .adjustments = store,
                      .pricing = store,
                      .payments = store,
                      .financial_operations = store,
                      .checker = store,
                      .storage_lifecycle = store};
}

// Start-up fills this in and passes it by value, so strings and callables travel with it while the
// raw pointers are only borrowed. Unset fields are markers, not working values: a null pointer, a
// blank string, an empty function or a number below 1 selects the behaviour named at the field. A
// default-constructed object therefore has print_max_attempts 0 and gets the print queue's
// default, not a queue that never tries.
struct ServiceOptions {
  std::string module_version;
  // A function, so that the value can change after start-up while the facade itself stays
  // unchanged. Calling an empty std::function throws std::bad_function_call, so it has to be
  // tested before each call. The facade is shared between threads, so the callable must stand
  // being called from several of them at once.
  std::function<std::string()> cloud_version;  // may be empty
  std::string pairing_verifier_key;            // blank: the built-in key
  // How long a payment that closes a check waits for its print confirmation.
  std::chrono::nanoseconds print_confirmation_wait = check::kDefaultPrintConfirmationWait;
  // Taken before a full master-data snapshot is written; empty: no backup.
  mastersync::BackupFunc backup_before_full_snapshot;
  // The bearer token the cloud pushes master data with; blank: only an
  // operator who may manage the organisation can push it.
  std::string master_data_ingest_token;
  // The largest preparation-time change a recipe proposal may carry; below 1
  // takes the kitchen's default.
  int64_t recipe_suggestion_max_time_delta_minutes = kitchen::kDefaultRecipeSuggestionMaxPrepTimeDeltaMinutes;
  // The process's one resolver, owned by start-up; null: no LAN addresses known.
  mobileaccess::Resolver* mobile_access_resolver = nullptr;
  // The cloud relay's state; empty: the relay is only planned.
  std::function<mobileaccess::RelaySnapshot()> cloud_relay_source;
  // How print delivery sends its bytes; null: TCP printers directly, USB
  // printers through print_agent_client. Must outlive the facade.
  print::Sender* print_sender = nullptr;
  // The printer agent; null (the link is off): every USB print, discovery
  // and binding fails as "agent_offline". Must outlive the facade.
  print::adapterhost::AdapterClient* print_agent_client = nullptr;
  // Attempts per print job and target; below 1 takes the print queue's default.
  int print_max_attempts = 0;
  // The cash-session close reports: sent by the cloud, so start-up leaves
  // these unset and the rows only wait in the queue. A chat id is trimmed;
  // attempts below 1 take the delivery queue's default.
  reportdelivery::Sender* report_sender = nullptr;
  std::string report_recipient_chat_id;
  // Zero is below 1 and so picks the delivery queue's default; it does not mean that no attempt is
  // made. A value of 1 is the smallest that is taken as given.
  int report_max_attempts = 0;
  // Where archive exports go; blank: the storage service's default.
  std::string archive_dir;
  // The cloud base URL start-up derived from the configured cloud URL; empty: none.
  std::string cloud_base_url;
  // The cloud's device API; null: the node cannot register. Must outlive the facade.
  provisioning::CloudClient* cloud_device_client = nullptr;
};

// Also the print worker's job processor and the sync sender's outbox and
// exchange-state ports.
class Service final : public print::PrintJobProcessor,
                      public syncsender::OutboxService,
                      public syncsender::ExchangeStateService {
 public:
  // The repositories, the transaction manager, the id generator and the clock come in by reference
  // and stay owned by the caller, so they must outlive the facade. Copying repo copies references,
  // not stores. The options are taken by value, which lets the constructor move their strings and
  // callables into members, but the objects behind their raw pointers still have to be kept alive
  // outside.
  Service(Repositories repo, ::tarvos::platform::tx::Manager& tx, const ::platform::idgen::Generator& ids,
          const ::platform::clock::Clock& clock, ServiceOptions options);

  // Auth.
  Result<employee::PinLoginResult> PinLogin(const Context& ctx, auth::PinLoginCommand command) {
    // This is the pattern of the inline methods that take a command by value: the parameter is the
    // facade's own copy, so it can be moved on without a second copy, and the service's Result
    // goes back unchanged. The facade adds no check, retry or transaction of its own here. A
    // caller that still needs its command afterwards passes a copy instead of moving it in.
    return auth_.PinLogin(ctx, std::move(command));
  }
  Result<employee::AuthSession> Logout(const Context& ctx, auth::LogoutCommand command) {
    return auth_.Logout(ctx, std::move(command));
  }
  // The three ids are all string views, so swapping the node's and the client's device id compiles
  // without a warning; keep the order session, node, client. The views are not copied on the way
  // through the facade, so the strings behind them must live until the call returns.
  Result<employee::PinLoginResult> GetSession(const Context& ctx, std::string_view session_id,
                                              std::string_view node_device_id, std::string_view client_device_id) {
    return auth_.GetSession(ctx, session_id, node_device_id, client_device_id);
  }

  // Entrance checker.
  Result<::tarvos::pos::domain::checker::Context> CheckerContextAsOperator(const Context& ctx,
                                                                          const shared::CommandMeta& meta) {
    // Two types called Context meet here: the parameter is the platform's call context, brought in
    // by the using declaration at the top, and the result is the checker domain's own Context.
    // That is why the return type is spelled out in full; a bare Context would name the wrong one.
    return checker_.ContextAsOperator(ctx, meta);
  }
  Result<::tarvos::pos::domain::checker::Context> SelectCheckerSectionAsOperator(
      const Context& ctx, checker::SelectSectionCommand command) {
    return checker_.SelectSectionAsOperator(ctx, std::move(command));
  }
  Result<::tarvos::pos::domain::checker::ConfirmResult> ConfirmCheckerTicketAsOperator(
      const Context& ctx, checker::ConfirmTicketCommand command) {
    return checker_.ConfirmTicketAsOperator(ctx, std::move(command));
  }
  // The limit goes to the checker service exactly as received. The facade sets no lower or upper
  // bound, so zero, a negative number or a very large one is passed on as well.
  Result<std::vector<::tarvos::pos::domain::checker::HistoryItem>> CheckerHistoryAsOperator(
      const Context& ctx, int limit, const shared::CommandMeta& meta) {
    return checker_.HistoryAsOperator(ctx, limit, meta);
  }

  // Pairing and start-up.
  Result<::tarvos::pos::domain::device::PairingStatus> GetPairingStatus(const Context& ctx) {
    return devices_.GetPairingStatus(ctx);
  }
  Result<::tarvos::pos::domain::device::EdgeNodeIdentity> PairEdgeNode(const Context& ctx,
                                                                       device::PairEdgeNodeCommand command,
                                                                       const shared::CommandMeta& meta) {
    return devices_.PairEdgeNode(ctx, std::move(command), meta);
  }
  Result<StartupStatus> GetStartupStatus(const Context& ctx);

  // Cloud provisioning. The status read polls the cloud at once while the
  // node waits for approval; a registration from a route passes the gate of
  // a provisioned node with meta.
  Result<::tarvos::pos::domain::device::ProvisioningStatusView> GetProvisioningStatus(const Context& ctx);
  // The command is taken apart here and three of its fields are passed by position. A field added
  // to RegisterCloudCommand has no effect on the registration until it is also passed on in this
  // call, and the order must stay URL, display name, app version. The command is only read, so the
  // caller keeps it intact.
  Result<::tarvos::pos::domain::device::ProvisioningStatusView> RegisterCloud(
      const Context& ctx, const provisioning::RegisterCloudCommand& command, const shared::CommandMeta& meta) {
    return provisioning_.RegisterCloud(ctx, command.cloud_url, command.display_name, command.app_version, meta);
  }
  // One step of the provisioning loop: register when not configured or
  // failed, poll while waiting for approval, otherwise nothing.
  Result<::tarvos::pos::domain::device::ProvisioningStatusView> MaintainCloudProvisioning(
      const Context& ctx, std::string_view cloud_base_url, std::string_view display_name,
      std::string_view app_version);
  // The URLs mobile devices reach this node at, for the local address the
  // request arrived on (absent when unknown). Never fails.
  mobileaccess::MobileAccessDTO MobileAccessConfig(const Context& ctx,
                                                   const std::optional<mobileaccess::IP>& local_address) const;

  // Master data from the cloud. The caller is admitted by the ingest token
  // (when one is set) or by an operator session whose role holds
  // "organization.manage"; meta carries the request's identity headers.
  ::platform::Status AuthorizeMasterDataIngest(const Context& ctx, std::string_view bearer_token,
                                               const shared::CommandMeta& meta);
  // Nothing here asks who is calling: neither a token nor a meta is among the parameters. A route
  // that takes a push has to call AuthorizeMasterDataIngest first and go on only when its status
  // is OK, because the facade passes no result of that check on to this method.
  Result<mastersync::ApplyMasterDataResult> ApplyMasterData(const Context& ctx,
                                                            mastersync::ApplyMasterDataCommand command) {
    return master_data_.ApplyMasterData(ctx, std::move(command));
  }

  // Employee shifts.
  Result<::tarvos::pos::domain::shift::Shift> OpenShift(const Context& ctx, shift::OpenShiftCommand command) {
    return shifts_.OpenShift(ctx, std::move(command));
  }
  Result<::tarvos::pos::domain::shift::Shift> CloseShift(const Context& ctx, shift::CloseShiftCommand command) {
    return shifts_.CloseShift(ctx, std::move(command));
  }
  // The name lacks the AsOperator suffix, yet the caller's meta is a parameter. The suffix alone
  // therefore does not tell which methods receive an identity; look at the parameters and at the
  // service behind the method.
  Result<::tarvos::pos::domain::shift::Shift> GetCurrentShift(const Context& ctx, const shared::CommandMeta& meta) {
    return shifts_.GetCurrentShift(ctx, meta);
  }
  Result<std::vector<::tarvos::pos::domain::shift::Shift>> ListRecentShifts(const Context& ctx,
                                                                          shift::ListRecentShiftsCommand command) {
    return shifts_.ListRecentShifts(ctx, std::move(command));
  }

  // Cash sessions and drawer events.
  Result<::tarvos::pos::domain::cash::CashSession> OpenCashSession(const Context& ctx,
                                                                  cash::OpenCashSessionCommand command) {
    return cash_.OpenCashSession(ctx, std::move(command));
  }
  Result<::tarvos::pos::domain::cash::CashSession> CloseCashSession(const Context& ctx,
                                                                   cash::CloseCashSessionCommand command) {
    return cash_.CloseCashSession(ctx, std::move(command));
  }
  Result<::tarvos::pos::domain::cash::CashDrawerEvent> RecordCashDrawerEvent(
      const Context& ctx, cash::RecordCashDrawerEventCommand command) {
    return cash_.RecordCashDrawerEvent(ctx, std::move(command));
  }
  Result<::tarvos::pos::domain::cash::CashSession> GetCurrentCashSessionAsOperator(const Context& ctx,
                                                                                  const shared::CommandMeta& meta) {
    return cash_.GetCurrentCashSessionAsOperator(ctx, meta);
  }
  Result<::tarvos::pos::domain::cash::CashSessionCloseSummary> GetCashSessionCloseSummaryAsOperator(
      const Context& ctx, std::string_view cash_session_id, const shared::CommandMeta& meta) {
    return cash_.GetCashSessionCloseSummaryAsOperator(ctx, cash_session_id, meta);
  }
  Result<std::vector<::tarvos::pos::domain::cash::CashDrawerEvent>> ListCashDrawerEventsAsOperator(
      const Context& ctx, cash::ListCashDrawerEventsCommand command) {
    return cash_.ListCashDrawerEventsAsOperator(ctx, std::move(command));
  }

  // Print routing.
  Result<std::vector<::tarvos::pos::domain::receipt::Printer>> ListRoutingPrintersAsOperator(
      const Context& ctx, const shared::CommandMeta& meta) {
    // Printers, sales points and sections for the routing screens come from the print routing
    // service, not from printers_ or floor_, although those two serve printer and floor data as
    // well. Whoever changes what a routing list returns has to start in that service.
    return print_routing_.ListRoutingPrintersAsOperator(ctx, meta);
  }
  Result<std::vector<::tarvos::pos::domain::floor::SalesPoint>> ListRoutingSalesPointsAsOperator(
      const Context& ctx, const shared::CommandMeta& meta) {
    return print_routing_.ListRoutingSalesPointsAsOperator(ctx, meta);
  }
  Result<std::vector<::tarvos::pos::domain::floor::RestaurantSection>> ListRoutingSectionsAsOperator(
      const Context& ctx, const shared::CommandMeta& meta) {
    return print_routing_.ListRoutingSectionsAsOperator(ctx, meta);
  }
  Result<std::vector<::tarvos::pos::domain::receipt::PrintRoute>> ListPrintRoutesAsOperator(
      const Context& ctx, const shared::CommandMeta& meta) {
    return print_routing_.ListPrintRoutesAsOperator(ctx, meta);
  }
  Result<::tarvos::pos::domain::receipt::PrintRoute> CreatePrintRouteAsOperator(
      const Context& ctx, printrouting::PrintRouteCommand command) {
    return print_routing_.CreatePrintRouteAsOperator(ctx, std::move(command));
  }
  // route_id must not be a view of a string inside the command that the caller moves in. The move
  // can empty or relocate that string, and short strings are often stored inside the object
  // itself, so the view could dangle or show something else before the service reads it. The
  // printer updates further down, which take an id next to a by-value command, have the same rule.
  Result<::tarvos::pos::domain::receipt::PrintRoute> UpdatePrintRouteAsOperator(
      const Context& ctx, std::string_view route_id, printrouting::UpdatePrintRouteCommand command) {
    return print_routing_.UpdatePrintRouteAsOperator(ctx, route_id, std::move(command));
  }
  Result<::tarvos::pos::domain::receipt::PrintRoute> DeactivatePrintRouteAsOperator(
      const Context& ctx, std::string_view route_id, const shared::CommandMeta& meta) {
    return print_routing_.DeactivatePrintRouteAsOperator(ctx, route_id, meta);
  }

  // Orders.
  Result<::tarvos::pos::domain::order::Order> CreateOrder(const Context& ctx, order::CreateOrderCommand command) {
    return orders_.CreateOrder(ctx, std::move(command));
  }
  Result<::tarvos::pos::domain::order::Order> CloseOrder(const Context& ctx, order::CloseOrderCommand command) {
    return orders_.CloseOrder(ctx, std::move(command));
  }
  // The gated form of the read: meta brings the identity of whoever asks, and the order service
  // receives it together with the id. Routes that serve a request use this one and not GetOrder.
  Result<::tarvos::pos::domain::order::Order> GetOrderAsOperator(const Context& ctx, std::string_view order_id,
                                                                const shared::CommandMeta& meta) {
    return orders_.GetOrderAsOperator(ctx, order_id, meta);
  }
  Result<::tarvos::pos::domain::order::Order> GetCurrentOrderByTableAsOperator(const Context& ctx,
                                                                              std::string_view table_id,
                                                                              const shared::CommandMeta& meta) {
    return orders_.GetCurrentOrderByTableAsOperator(ctx, table_id, meta);
  }
  Result<std::vector<::tarvos::pos::domain::order::Order>> ListActiveOrdersByHallAsOperator(
      const Context& ctx, std::string_view hall_id, const shared::CommandMeta& meta) {
    return orders_.ListActiveOrdersByHallAsOperator(ctx, hall_id, meta);
  }
  // There is no sales point parameter, so a caller cannot name one: the order service is left to
  // find the current one from what arrives in ctx and meta. ListActiveOrdersByHallAsOperator
  // differs in that the caller chooses the hall.
  Result<std::vector<::tarvos::pos::domain::order::Order>> ListActiveOrdersForCurrentSalesPointAsOperator(
      const Context& ctx, const shared::CommandMeta& meta) {
    return orders_.ListActiveOrdersForCurrentSalesPointAsOperator(ctx, meta);
  }
  // The settings type belongs to the sync domain, but the read goes through the order service, so
  // a change to how these settings are found or defaulted belongs there and not in the outbox or
  // sync exchange services.
  Result<::tarvos::pos::domain::sync::POSBehaviorSettings> GetPOSBehaviorSettingsAsOperator(
      const Context& ctx, const shared::CommandMeta& meta) {
    return orders_.GetPOSBehaviorSettingsAsOperator(ctx, meta);
  }
  // Neither meta nor any other identity is passed, so no operator can be checked on this path. It
  // is meant for the node's own work; a route that used it would show the order to any caller that
  // reached the route.
  Result<::tarvos::pos::domain::order::Order> GetOrder(const Context& ctx, std::string_view order_id) {
    return orders_.GetOrder(ctx, order_id);
  }
  Result<::tarvos::pos::domain::order::OrderLine> AddOrderLine(const Context& ctx,
                                                              order::AddOrderLineCommand command) {
    return orders_.AddOrderLine(ctx, std::move(command));
  }
  Result<::tarvos::pos::domain::order::OrderLine> ChangeOrderLineQuantity(
      const Context& ctx, order::ChangeOrderLineQuantityCommand command) {
    return orders_.ChangeOrderLineQuantity(ctx, std::move(command));
  }
  Result<::tarvos::pos::domain::order::OrderLine> UpdateOrderLineModifiers(
      const Context& ctx, order::UpdateOrderLineModifiersCommand command) {
    return orders_.UpdateOrderLineModifiers(ctx, std::move(command));
  }
  Result<::tarvos::pos::domain::order::OrderLine> UpdateOrderLineDetails(
      const Context& ctx, order::UpdateOrderLineDetailsCommand command) {
    return orders_.UpdateOrderLineDetails(ctx, std::move(command));
  }
  Result<::tarvos::pos::domain::order::OrderLine> VoidOrderLine(const Context& ctx,
                                                               order::VoidOrderLineCommand command) {
    return orders_.VoidOrderLine(ctx, std::move(command));
  }
  // Kitchen screens.
  Result<::tarvos::pos::domain::kitchen::Ticket> ChangeKitchenTicketStatus(const Context& ctx,
                                                                           kitchen::ChangeTicketStatusCommand command) {
    // The facade puts Kitchen into these names because one class holds every area, while the
    // service uses the short form, here ChangeTicketStatus. The Ticket in the result is the
    // kitchen domain's type and has nothing in common with the entrance tickets, which are
    // TicketUnit objects served by tickets_.
    return kitchen_.ChangeTicketStatus(ctx, std::move(command));
  }
  Result<std::vector<::tarvos::pos::domain::kitchen::Ticket>> ListKitchenTickets(const Context& ctx,
                                                                                 kitchen::ListTicketsCommand command) {
    return kitchen_.ListTickets(ctx, std::move(command));
  }
  Result<::tarvos::pos::domain::kitchen::OrderQueue> ListKitchenOrderQueue(const Context& ctx,
                                                                           kitchen::ListOrderQueueCommand command) {
    return kitchen_.ListOrderQueue(ctx, std::move(command));
  }
  Result<kitchen::RecipeView> GetKitchenRecipe(const Context& ctx, kitchen::GetRecipeCommand command) {
    return kitchen_.GetRecipe(ctx, std::move(command));
  }
  // Stock receipts, inventory counts, write-offs, finished production and stop-list updates share
  // the result type StockCommandResult, so a caller can handle their answers with one piece of
  // code. Changing that type touches all five of these methods.
  Result<kitchen::StockCommandResult> CaptureKitchenStockReceipt(const Context& ctx,
                                                                 kitchen::CaptureStockReceiptCommand command) {
    return kitchen_.CaptureStockReceipt(ctx, std::move(command));
  }
  Result<kitchen::StockCommandResult> CaptureKitchenInventoryCount(const Context& ctx,
                                                                   kitchen::CaptureInventoryCountCommand command) {
    return kitchen_.CaptureInventoryCount(ctx, std::move(command));
  }
  Result<kitchen::StockCommandResult> CaptureKitchenStockWriteOff(const Context& ctx,
                                                                  kitchen::CaptureStockWriteOffCommand command) {
    return kitchen_.CaptureStockWriteOff(ctx, std::move(command));
  }
  Result<kitchen::StockCommandResult> CompleteKitchenProduction(const Context& ctx,
                                                                kitchen::CompleteProductionCommand command) {
    return kitchen_.CompleteProduction(ctx, std::move(command));
  }
  Result<::tarvos::pos::domain::kitchen::Proposal> CreateKitchenCatalogSuggestion(
      const Context& ctx, kitchen::CreateCatalogSuggestionCommand command) {
    return kitchen_.CreateCatalogSuggestion(ctx, std::move(command));
  }
  // The size of the preparation-time change is limited by
  // recipe_suggestion_max_time_delta_minutes. With that option at 10, a change of 10 minutes still
  // fits and one of 11 does not; with 0 or less the kitchen's default applies. The result has the
  // same Proposal type as a catalog suggestion, and ListKitchenProposals returns that type too.
  Result<::tarvos::pos::domain::kitchen::Proposal> CreateKitchenRecipeSuggestion(
      const Context& ctx, kitchen::CreateRecipeSuggestionCommand command) {
    return kitchen_.CreateRecipeSuggestion(ctx, std::move(command));
  }
  Result<std::vector<::tarvos::pos::domain::kitchen::Proposal>> ListKitchenProposals(
      const Context& ctx, kitchen::ListProposalsCommand command) {
    return kitchen_.ListProposals(ctx, std::move(command));
  }
  Result<kitchen::StockCommandResult> UpdateKitchenStopList(const Context& ctx, kitchen::UpdateStopListCommand command) {
    return kitchen_.UpdateStopList(ctx, std::move(command));
  }
  Result<std::vector<kitchen::StopListState>> ListKitchenStopListState(const Context& ctx,
                                                                       kitchen::ListStopListStateCommand command) {
    return kitchen_.ListStopListState(ctx, std::move(command));
  }
  // This hands out a reference and not a copy. It must not be kept beyond the life of the facade;
  // code that needs the values longer copies them.
  const kitchen::Options& KitchenOptions() const { return kitchen_.options(); }

  // The call takes only the context, so no operator is identified and nothing is filtered by who
  // asks. Any restriction on who may see the list has to be made before this call.
  Result<std::vector<::tarvos::pos::domain::restaurant::Restaurant>> ListRestaurants(const Context& ctx) {
    return restaurant_list_.ListRestaurants(ctx);
  }

  // Pricing.
  Result<::tarvos::pos::domain::pricing::OrderDiscount> AddDiscount(const Context& ctx,
                                                                   pricing::AddDiscountCommand command) {
    return pricing_.AddDiscount(ctx, std::move(command));
  }
  Result<::tarvos::pos::domain::pricing::OrderSurcharge> AddSurcharge(const Context& ctx,
                                                                     pricing::AddSurchargeCommand command) {
    return pricing_.AddSurcharge(ctx, std::move(command));
  }
  Result<std::vector<::tarvos::pos::domain::pricing::PricingPolicy>> ListActivePricingPoliciesAsOperator(
      const Context& ctx, const shared::CommandMeta& meta) {
    return pricing_.ListActivePricingPoliciesAsOperator(ctx, meta);
  }
  // This is the gated way to an order's prices. The precheck service gets its figures from the
  // same pricing service, but through the Pricer adapter below, which calls CalculateOrderPricing
  // without a meta. A change meant for both has to be made where both paths meet, inside the
  // pricing service.
  Result<::tarvos::pos::domain::pricing::CalculationResult> GetOrderPricingAsOperator(
      const Context& ctx, std::string_view order_id, const shared::CommandMeta& meta) {
    return pricing_.GetOrderPricingAsOperator(ctx, order_id, meta);
  }

  // Prechecks.
  Result<::tarvos::pos::domain::precheck::Precheck> IssuePrecheck(const Context& ctx,
                                                                 precheck::IssuePrecheckCommand command) {
    return prechecks_.IssuePrecheck(ctx, std::move(command));
  }
  Result<::tarvos::pos::domain::precheck::Precheck> CancelPrecheck(const Context& ctx,
                                                                  precheck::CancelPrecheckCommand command) {
    return prechecks_.CancelPrecheck(ctx, std::move(command));
  }
  // The answer is a ReprintDocument, the same type that ReprintCheck and ReprintTicket return, so
  // a route can treat the three reprints alike even though three different services produce them.
  Result<::tarvos::pos::domain::sync::ReprintDocument> ReprintPrecheck(const Context& ctx,
                                                                      precheck::ReprintPrecheckCommand command) {
    return prechecks_.ReprintPrecheck(ctx, std::move(command));
  }
  // Without the operator gate: for the node's own tasks, never for a request.
  Result<::tarvos::pos::domain::precheck::Precheck> GetPrecheck(const Context& ctx, std::string_view precheck_id) {
    return prechecks_.GetPrecheck(ctx, precheck_id);
  }
  // The rule given for GetPrecheck holds here too: with no meta there is nobody to check, so a
  // request goes through ListPrechecksByOrderAsOperator instead.
  Result<std::vector<::tarvos::pos::domain::precheck::Precheck>> ListPrechecksByOrder(const Context& ctx,
                                                                                       std::string_view order_id) {
    return prechecks_.ListPrechecksByOrder(ctx, order_id);
  }
  Result<::tarvos::pos::domain::precheck::Precheck> GetPrecheckAsOperator(const Context& ctx,
                                                                         std::string_view precheck_id,
                                                                         const shared::CommandMeta& meta) {
    return prechecks_.GetPrecheckAsOperator(ctx, precheck_id, meta);
  }
  Result<std::vector<::tarvos::pos::domain::precheck::Precheck>> ListPrechecksByOrderAsOperator(
      const Context& ctx, std::string_view order_id, const shared::CommandMeta& meta) {
    return prechecks_.ListPrechecksByOrderAsOperator(ctx, order_id, meta);
  }

  // Payments and checks.
  Result<::tarvos::pos::domain::check::Payment> CapturePayment(const Context& ctx,
                                                              check::CapturePaymentCommand command) {
    // A payment that closes a check can hold the calling thread while it waits for the print
    // confirmation, for at most about print_confirmation_wait. Callers should not hold a lock
    // across this call, and a request timeout has to be longer than that wait. The wait is set in
    // ServiceOptions and is the same for every payment.
    return capture_.CapturePayment(ctx, std::move(command));
  }
  // The order's active precheck, or one issued unprinted, paid in one step.
  Result<::tarvos::pos::domain::check::Payment> CounterPayment(const Context& ctx, CounterPaymentCommand command);
  // The confirmation is looked up by check id and not by payment, so it can be read again at any
  // later time, apart from the request that took the money. It comes from the same service that
  // captures payments, not from check_reads_.
  Result<::tarvos::pos::domain::check::PrintConfirmation> GetPrintConfirmationAsOperator(
      const Context& ctx, std::string_view check_id, const shared::CommandMeta& meta) {
    return capture_.GetPrintConfirmationAsOperator(ctx, check_id, meta);
  }
  // Prints every document of the check again; does not wait for the printers.
  Result<::tarvos::pos::domain::check::PrintConfirmation> RetryPrintConfirmationAsOperator(
      const Context& ctx, std::string_view check_id, const shared::CommandMeta& meta);
  // Without the operator gate, like the precheck reads above.
  Result<::tarvos::pos::domain::check::Check> GetCheck(const Context& ctx, std::string_view check_id) {
    return check_reads_.GetCheck(ctx, check_id);
  }
  // This read goes straight to the check repository and skips check_reads_, unlike GetCheck above.
  // Whatever that service does beyond reading the row does not happen here, and the repository's
  // Result is returned as it is. It has no operator gate either, so it is for the node's own
  // tasks.
  Result<::tarvos::pos::domain::check::Check> GetCheckByOrder(const Context& ctx, std::string_view order_id) {
    return repo_.checks.GetCheckByOrder(ctx, order_id);
  }
  Result<::tarvos::pos::domain::check::Check> GetCheckAsOperator(const Context& ctx, std::string_view check_id,
                                                                const shared::CommandMeta& meta) {
    return check_reads_.GetCheckAsOperator(ctx, check_id, meta);
  }
  // The command comes by const reference and is not moved, unlike most commands that change
  // something. The caller can use the same object again, for example to ask for the next page
  // after changing it.
  Result<std::vector<::tarvos::pos::domain::financial::Operation>> ListFinancialOperationsAsOperator(
      const Context& ctx, const check::ListFinancialOperationsCommand& command) {
    return check_reads_.ListFinancialOperationsAsOperator(ctx, command);
  }
  // limit and offset are two plain ints side by side, so a swap goes unnoticed by the compiler.
  // With limit 20 and offset 40 the caller asks for the third page of 20; swapped, it would ask
  // for 40 rows after skipping 20.
  Result<std::vector<::tarvos::pos::domain::financial::Operation>> ListFinancialOperationsByCheckAsOperator(
      const Context& ctx, std::string_view check_id, int limit, int offset, const shared::CommandMeta& meta) {
    return check_reads_.ListFinancialOperationsByCheckAsOperator(ctx, check_id, limit, offset, meta);
  }
  // Closed orders are read through the check reads and come back as OrderSummary, not as the Order
  // type that the methods of the order service return. A field added to Order does not show up
  // here by itself.
  Result<std::vector<::tarvos::pos::domain::order::OrderSummary>> ListClosedOrders(
      const Context& ctx, const check::ListClosedOrdersCommand& command) {
    return check_reads_.ListClosedOrders(ctx, command);
  }
  Result<::tarvos::pos::domain::sync::ReprintDocument> ReprintCheck(const Context& ctx,
                                                                   check::ReprintCheckCommand command) {
    return check_reads_.ReprintCheck(ctx, std::move(command));
  }

  // Money given back: whole-check cancellations and refunds, one payment's
  // refund, and the cancellation of an order whose check never printed.
  Result<::tarvos::pos::domain::financial::Operation> RecordCancellation(
      const Context& ctx, check::RecordCheckCancellationCommand command) {
    return financial_.RecordCancellation(ctx, std::move(command));
  }
  Result<::tarvos::pos::domain::financial::Operation> RecordRefund(const Context& ctx,
                                                                  check::RecordCheckRefundCommand command) {
    return financial_.RecordRefund(ctx, std::move(command));
  }
  // The result is the payment itself, whereas RecordCancellation and RecordRefund return a
  // financial Operation. A caller that wants the operations of the check has to list them
  // separately.
  Result<::tarvos::pos::domain::check::Payment> RefundPayment(const Context& ctx, check::RefundPaymentCommand command) {
    return financial_.RefundPayment(ctx, std::move(command));
  }
  // An order is returned, but the work is done by the financial service and not by orders_,
  // because cancelling here can mean that money already taken goes back. CloseOrder and the line
  // changes stay with the order service.
  Result<::tarvos::pos::domain::order::Order> CancelUnconfirmedOrder(const Context& ctx,
                                                                    check::CancelUnconfirmedOrderCommand command) {
    return financial_.CancelUnconfirmedOrder(ctx, std::move(command));
  }

  // Print delivery, one target per step, for the print worker.
  Result<bool> ProcessNextPrintJob(const Context& ctx, std::string_view worker_id) override {
    // The print worker sees the facade only as a PrintJobProcessor and calls this again and again.
    // Each call deals with one target: a job with three targets needs at least three calls, and
    // more when a target has to be tried again. An error in the Result is separate from the bool,
    // so the worker must test the Result before it reads the value.
    return delivery_.ProcessNextPrintJob(ctx, worker_id);
  }
  // worker_id has to be the same text that was given to ProcessNextPrintJob, since it is all that
  // tells one worker's claims from another's. Two workers must not share an id, or one of them
  // would let go of jobs the other is still printing.
  Result<int> ReleasePrintJobClaims(const Context& ctx, std::string_view worker_id) override {
    return delivery_.ReleaseClaims(ctx, worker_id);
  }

  // Edge printers, test prints and the printer agent's USB devices.
  Result<::tarvos::pos::domain::receipt::Printer> CreateEdgePrinterAsOperator(const Context& ctx,
                                                                              print::EdgePrinterCommand command) {
    return printers_.CreateEdgePrinterAsOperator(ctx, std::move(command));
  }
  Result<::tarvos::pos::domain::receipt::Printer> UpdateEdgePrinterAsOperator(const Context& ctx, std::string_view id,
                                                                              print::UpdateEdgePrinterCommand command) {
    return printers_.UpdateEdgePrinterAsOperator(ctx, id, std::move(command));
  }
  Result<::tarvos::pos::domain::receipt::Printer> DeactivateEdgePrinterAsOperator(const Context& ctx,
                                                                                  std::string_view id,
                                                                                  const shared::CommandMeta& meta) {
    return printers_.DeactivateEdgePrinterAsOperator(ctx, id, meta);
  }
  ::platform::Status TestPrintPrinterAsOperator(const Context& ctx, std::string_view id,
                                                const shared::CommandMeta& meta) {
    return printers_.TestPrintPrinterAsOperator(ctx, id, meta);
  }
  // Without the printer agent this is an error, "agent_offline", and not an empty list. An empty
  // list therefore means something else, and a screen has to show the two cases differently.
  Result<std::vector<::platform::agentlink::DiscoveredDevice>> DiscoverAdapterDevicesAsOperator(
      const Context& ctx, print::DiscoverAdapterDevicesCommand command) {
    return printers_.DiscoverAdapterDevicesAsOperator(ctx, std::move(command));
  }
  Result<print::adapterhost::RuntimeStatus> GetAdapterStatusAsOperator(const Context& ctx, std::string_view kind,
                                                                       const shared::CommandMeta& meta) {
    return printers_.GetAdapterStatusAsOperator(ctx, kind, meta);
  }
  Result<::tarvos::pos::domain::receipt::PrinterPhysicalBinding> GetPrinterPhysicalBindingAsOperator(
      const Context& ctx, std::string_view id, const shared::CommandMeta& meta) {
    return printers_.GetPrinterPhysicalBindingAsOperator(ctx, id, meta);
  }
  Result<::tarvos::pos::domain::receipt::PrinterPhysicalBinding> BindPrinterPhysicalDeviceAsOperator(
      const Context& ctx, std::string_view id, print::BindPrinterPhysicalDeviceCommand command) {
    return printers_.BindPrinterPhysicalDeviceAsOperator(ctx, id, std::move(command));
  }
  // The result is the physical binding and not the printer, so the queue setting is handled
  // together with the device a printer is bound to. The printer record has its own update,
  // UpdateEdgePrinterAsOperator.
  Result<::tarvos::pos::domain::receipt::PrinterPhysicalBinding> UpdatePrinterQueueAsOperator(
      const Context& ctx, std::string_view id, print::UpdatePrinterQueueCommand command) {
    return printers_.UpdatePrinterQueueAsOperator(ctx, id, std::move(command));
  }
  ::platform::Status DeletePrinterPhysicalBindingAsOperator(const Context& ctx, std::string_view id,
                                                            const shared::CommandMeta& meta) {
    return printers_.DeletePrinterPhysicalBindingAsOperator(ctx, id, meta);
  }

  // Print jobs.
  Result<std::vector<::tarvos::pos::domain::receipt::PrintJob>> ListPrintJobsAsOperator(
      const Context& ctx, const shared::CommandMeta& meta, ::tarvos::pos::domain::receipt::PrintJobListQuery query) {
    // Here meta stands before the query, while the other operator methods put it last. The query
    // is the facade's own copy and is moved on to the print queue service.
    return prints_.ListPrintJobsAsOperator(ctx, meta, std::move(query));
  }
  Result<::tarvos::pos::domain::receipt::PrintJob> GetPrintJobAsOperator(const Context& ctx, std::string_view id,
                                                                        const shared::CommandMeta& meta) {
    return prints_.GetPrintJobAsOperator(ctx, id, meta);
  }
  Result<::tarvos::pos::domain::receipt::PrintJob> RetryPrintJobAsOperator(const Context& ctx, std::string_view id,
                                                                          const shared::CommandMeta& meta) {
    return prints_.RetryPrintJobAsOperator(ctx, id, meta);
  }
  // Only one target of the job is meant, where RetryPrintJobAsOperator addresses the job as a
  // whole. Both ids are string views, first the job and then the target; swapped ids still compile
  // and only show up as a failed lookup at run time.
  Result<::tarvos::pos::domain::receipt::PrintJob> RetryPrintJobTargetAsOperator(const Context& ctx,
                                                                                std::string_view id,
                                                                                std::string_view target_id,
                                                                                const shared::CommandMeta& meta) {
    return prints_.RetryPrintJobTargetAsOperator(ctx, id, target_id, meta);
  }

  // Reference lists; the plain forms skip the operator gate.
  Result<std::vector<::tarvos::pos::domain::floor::Hall>> ListHallsAsOperator(const Context& ctx,
                                                                             std::string_view restaurant_id,
                                                                             const shared::CommandMeta& meta) {
    return floor_.ListHallsAsOperator(ctx, restaurant_id, meta);
  }
  // The restaurant id comes before the hall id, and both are string views, so the compiler does
  // not notice a swap. ListTables below keeps the same order without the meta, which makes it easy
  // to drop the gate by mistake when a call is shortened.
  Result<std::vector<::tarvos::pos::domain::floor::Table>> ListTablesAsOperator(const Context& ctx,
                                                                               std::string_view restaurant_id,
                                                                               std::string_view hall_id,
                                                                               const shared::CommandMeta& meta) {
    return floor_.ListTablesAsOperator(ctx, restaurant_id, hall_id, meta);
  }
  Result<std::vector<::tarvos::pos::domain::catalog::CatalogItem>> ListCatalogItemsAsOperator(
      const Context& ctx, const shared::CommandMeta& meta) {
    return catalog_.ListCatalogItemsAsOperator(ctx, meta);
  }
  Result<std::vector<::tarvos::pos::domain::menu::MenuItem>> ListMenuItemsAsOperator(const Context& ctx,
                                                                                    const shared::CommandMeta& meta) {
    return menu_.ListMenuItemsAsOperator(ctx, meta);
  }
  Result<std::vector<::tarvos::pos::domain::floor::Hall>> ListHalls(const Context& ctx,
                                                                   std::string_view restaurant_id) {
    return floor_.ListHalls(ctx, restaurant_id);
  }
  Result<std::vector<::tarvos::pos::domain::floor::Table>> ListTables(const Context& ctx,
                                                                     std::string_view restaurant_id,
                                                                     std::string_view hall_id) {
    return floor_.ListTables(ctx, restaurant_id, hall_id);
  }
  // Without a meta this skips the operator gate, and the result type is the same as that of
  // ListCatalogItemsAsOperator. Replacing one with the other therefore still compiles once the
  // argument is removed, but it changes who can read the list.
  Result<std::vector<::tarvos::pos::domain::catalog::CatalogItem>> ListCatalogItems(const Context& ctx) {
    return catalog_.ListCatalogItems(ctx);
  }
  Result<std::vector<::tarvos::pos::domain::menu::MenuItem>> ListMenuItems(const Context& ctx) {
    return menu_.ListMenuItems(ctx);
  }

  // QR entrance tickets.
  Result<std::vector<::tarvos::pos::domain::ticket::TicketUnit>> ListTicketUnitsByCheckAsOperator(
      const Context& ctx, std::string_view check_id, const shared::CommandMeta& meta) {
    return tickets_.ListTicketUnitsByCheckAsOperator(ctx, check_id, meta);
  }
  Result<::tarvos::pos::domain::sync::ReprintDocument> ReprintTicket(const Context& ctx,
                                                                    ticket::ReprintTicketCommand command) {
    return tickets_.ReprintTicket(ctx, std::move(command));
  }

  // Around the sale.
  Result<std::vector<::tarvos::pos::domain::check::PaymentMethodRef>> ListActivePaymentMethodsAsOperator(
      const Context& ctx, const shared::CommandMeta& meta) {
    // Payment methods come from checks_, while payments go through capture_, check and
    // closed-order reads through check_reads_, and refunds and cancellations through financial_.
    // These four services share the check namespace but are separate objects, so look for the
    // member first when following a call.
    return checks_.ListActivePaymentMethodsAsOperator(ctx, meta);
  }
  Result<EffectiveCurrencyProfile> GetEffectiveCurrencyProfileAsOperator(const Context& ctx,
                                                                         const shared::CommandMeta& meta);
  Result<WaiterContext> WaiterContextAsOperator(const Context& ctx, const shared::CommandMeta& meta);

  // The outbox, for operators.
  Result<std::vector<sync::OutboxMessage>> ListOutboxAsOperator(const Context& ctx, int limit,
                                                                const shared::CommandMeta& meta) {
    return outbox_.ListOutboxAsOperator(ctx, limit, meta);
  }
  // This is the operator's view of the sync status. GetSyncStatus further down gives the same type
  // without a meta, because the sync worker calls it and has no operator session to show.
  Result<sync::SyncStatus> GetSyncStatusAsOperator(const Context& ctx, const shared::CommandMeta& meta) {
    return outbox_.GetSyncStatusAsOperator(ctx, meta);
  }
  Result<int64_t> RetryFailedOutboxAsOperator(const Context& ctx, const shared::CommandMeta& meta) {
    return outbox_.RetryFailedOutboxAsOperator(ctx, meta);
  }
  Result<std::vector<sync::LocalEvent>> ListLocalEventsAsOperator(const Context& ctx, int limit,
                                                                  std::string_view event_type,
                                                                  const shared::CommandMeta& meta);

  // The outbox, for the sync worker.
  Result<std::vector<sync::OutboxMessage>> ClaimPendingOutbox(const Context& ctx, int limit,
                                                              std::string_view locked_by) override {
    // locked_by marks the claimed messages as belonging to one worker. After the claim the worker
    // settles each message with one of the Mark methods or with SuspendOutboxMessage; one it
    // cannot settle is given back through ReleaseProcessingOutbox, or picked up later by
    // ReclaimStaleProcessingOutbox if the worker is gone.
    return outbox_.ClaimPendingOutbox(ctx, limit, locked_by);
  }
  // The parameter is a point in time and not an age. To take back messages that have been in
  // processing for more than 5 minutes at 12:00, the caller passes 11:55. A time point too close
  // to now would also take messages that a live worker is still sending, so the margin has to
  // exceed the longest normal send.
  Result<int64_t> ReclaimStaleProcessingOutbox(const Context& ctx, ::platform::clock::TimePoint stale_before) override {
    return outbox_.ReclaimStaleProcessingOutbox(ctx, stale_before);
  }
  // This gives back by owner and not by age, so it needs the very locked_by text used for the
  // claim. It suits a worker that is stopping; messages left by a worker that died are reached by
  // their age instead.
  Result<int64_t> ReleaseProcessingOutbox(const Context& ctx, std::string_view locked_by) override {
    return outbox_.ReleaseProcessingOutbox(ctx, locked_by);
  }
  ::platform::Status MarkOutboxSent(const Context& ctx, std::string_view id) override {
    return outbox_.MarkOutboxSent(ctx, id);
  }
  ::platform::Status MarkOutboxSentMany(const Context& ctx, const std::vector<std::string>& ids) override {
    return outbox_.MarkOutboxSentMany(ctx, ids);
  }
  ::platform::Status MarkOutboxRetryableFailure(const Context& ctx, std::string_view id, std::string_view error) override {
    // id and error are both string views, so their order matters and a swap compiles. This is for
    // a failure that is worth another try; a message that should not simply be sent again goes to
    // SuspendOutboxMessage with a reason.
    return outbox_.MarkOutboxRetryableFailure(ctx, id, error);
  }
  ::platform::Status SuspendOutboxMessage(const Context& ctx, std::string_view id, std::string_view reason) override {
    return outbox_.SuspendOutboxMessage(ctx, id, reason);
  }
  Result<sync::SyncStatus> GetSyncStatus(const Context& ctx) override { return outbox_.GetSyncStatus(ctx); }
  Result<int64_t> CountPendingOutbox(const Context& ctx, int64_t up_to) override {
    return outbox_.CountPendingOutbox(ctx, up_to);
  }
  // This is not part of the worker's port, as the missing override shows, and it takes no meta.
  // Requests from people go through ListOutboxAsOperator.
  Result<std::vector<sync::OutboxMessage>> ListOutbox(const Context& ctx, int limit) {
    return outbox_.ListOutbox(ctx, limit);
  }
  Result<int64_t> CountLocalEvents(const Context& ctx) { return repo_.local_events.CountLocalEvents(ctx); }
  // Newest first, no operator gate: the screens' event streams announce them.
  Result<std::vector<sync::LocalEvent>> ListLocalEvents(const Context& ctx, int limit, std::string_view event_type) {
    // Because the newest come first, the limit cuts off the oldest. With a limit of 50 and 60
    // events since the last read, the 10 earliest of them are not returned, so a stream has to
    // read often enough or ask for more. To announce events in the order they happened, the caller
    // walks the list backwards.
    return repo_.local_events.ListLocalEvents(ctx, limit, event_type);
  }
  // The node's per-stream checkpoints, by stream name; the id is trimmed.
  Result<std::vector<sync::MasterDataSyncState>> ListMasterDataSyncStates(const Context& ctx,
                                                                          std::string_view node_device_id);

  // The sync exchange, for the sync worker. The package apply never fails:
  // a package the node cannot take is quarantined as a failed sync state.
  Result<sync::SyncExchangeState> GetSyncExchangeState(const Context& ctx) override {
    return sync_exchange_.GetSyncExchangeState(ctx);
  }
  ::platform::Status RefreshSyncExchangeState(const Context& ctx) override {
    return sync_exchange_.RefreshSyncExchangeState(ctx);
  }
  Result<int64_t> ApplySyncExchangeCloudPackages(const Context& ctx,
                                                 const std::vector<sync::CloudPackage>& packages) override {
    // Only the applied count of the service's outcome is returned, and it is always wrapped as a
    // success. If one of five packages is quarantined, the worker sees at most 4 and no error, so
    // it cannot learn from this value which package failed or why; that is recorded in the sync
    // states.
    return sync_exchange_.ApplySyncExchangeCloudPackages(ctx, packages).applied;
  }

  // The storage console: database status, retention dry run, archive export.
  Result<::tarvos::pos::domain::storage::LifecycleStatus> GetStorageStatus(const Context& ctx,
                                                                            const storage::StorageStatusCommand& command) {
    return storage_.GetStatus(ctx, command);
  }
  // The storage methods take their commands by const reference, so a dry run leaves the command
  // untouched and the caller can use it again.
  Result<::tarvos::pos::domain::storage::RetentionDryRunResult> DryRunStorageRetention(
      const Context& ctx, const storage::RetentionDryRunCommand& command) {
    return storage_.DryRunRetention(ctx, command);
  }
  Result<::tarvos::pos::domain::storage::ArchiveExportPlan> BuildStorageArchiveExportPlan(
      const Context& ctx, const storage::ArchiveExportPlanCommand& command) {
    return storage_.BuildArchiveExportPlan(ctx, command);
  }
  Result<::tarvos::pos::domain::storage::ArchiveManifest> ExportStorageArchive(
      const Context& ctx, const storage::ArchiveExportCommand& command) {
    return storage_.ExportArchive(ctx, command);
  }
  Result<::tarvos::pos::domain::storage::ArchiveVerifyResult> VerifyStorageArchive(
      const Context& ctx, const storage::ArchiveVerifyCommand& command) {
    return storage_.VerifyArchive(ctx, command);
  }
  Result<::tarvos::pos::domain::storage::ArchiveReadPlan> BuildStorageArchiveReadPlan(
      const Context& ctx, const storage::ArchiveReadPlanCommand& command) {
    return storage_.BuildArchiveReadPlan(ctx, command);
  }
  Result<::tarvos::pos::domain::storage::ArchiveLookupPreview> LookupStorageArchive(
      const Context& ctx, const storage::ArchiveLookupCommand& command) {
    return storage_.LookupArchivePreview(ctx, command);
  }
  // Deletes the archived sales when every check passes; else the blocked plan.
  Result<::tarvos::pos::domain::storage::ArchiveApplyPlan> BuildStorageArchiveApplyPlan(
      const Context& ctx, const storage::ArchiveApplyPlanCommand& command) {
    // Despite its name this call can change data, so it must not be used just to show or refresh a
    // plan on a screen. The returned plan has to be inspected to learn whether the deletion took
    // place or was blocked: a Result that holds a value does not tell the two apart.
    return storage_.BuildArchiveApplyPlan(ctx, command);
  }
  Result<::tarvos::pos::domain::storage::ArchiveApplyReadiness> BuildStorageArchiveApplyReadiness(
      const Context& ctx, const storage::ArchiveApplyReadinessCommand& command) {
    return storage_.BuildArchiveApplyReadiness(ctx, command);
  }

  // A reference is enough here because the string is a member that is set at construction.
  // CloudVersion returns by value instead, as its text is obtained and trimmed anew for each call
  // and there is no member a reference could point to.
  const std::string& ModuleVersion() const { return module_version_; }
  // The cloud application version last reported, trimmed; empty when none.
  std::string CloudVersion() const;

 private:
  // Members are constructed in the order they are declared here, whatever order the constructor's
  // initializer list has, and destroyed in reverse. A service that is given a reference to another
  // must therefore stand below it. repo_, ids_ and clock_ come first so that the initializers of
  // the services can already use them.
  Repositories repo_;
  // Both references are const and shared by all threads that use the facade, so the objects behind
  // them must allow concurrent use. Reference members also mean that a Service cannot be assigned
  // to.
  const ::platform::idgen::Generator& ids_;
  const ::platform::clock::Clock& clock_;
  auth::Service auth_;
  device::Service devices_;
  // This is shared::OutboxService, the class that does the work, and not
  // syncsender::OutboxService, the interface the facade derives from. The overrides above connect
  // the two, so a new method in the interface needs an override here that forwards to this member.
  shared::OutboxService outbox_;
  mastersync::Service master_data_;
  check::Service checks_;
  shift::Service shifts_;
  // The print queue and the delivery queue come before the services that hold them.
  print::Service prints_;
  // Delivery: TCP printers straight through the transport, USB printers
  // through the agent, unless the options bring a sender of their own.
  ::tarvos::platform::receipt::printerio::LinuxTransport print_transport_;
  // The sender is given the transport declared just above it, so the two must keep this order:
  // with the sender first, it would receive a transport that is not yet constructed. Its initial
  // value stands here and not in the constructor, so it is easy to overlook when members are
  // rearranged.
  print::RawSender raw_print_sender_{print_transport_};
  print::adapterhost::StoreSenderRepository agent_print_repo_;
  print::adapterhost::AdapterSender agent_print_sender_;
  // This picks the way for each print, and the parts it draws on are declared above it. The TCP
  // and USB senders are plain members and so exist even when the options bring a print_sender of
  // their own; in that case they are simply not used for delivery.
  print::DeliverySender delivery_sender_;
  // It stands after every sender it may use. Destruction runs in reverse, so the processor goes
  // first and never refers to a sender that is already gone. The workers must have stopped before
  // that, since they call it through the facade.
  print::Processor delivery_;
  // Edge printers and the USB side; test prints go the way delivery does.
  print::PrinterService printers_;
  // None of the inline methods above forwards to this member; reports enter the queue through the
  // services that hold it. It has to stay above them, cash_ included. While no sender is set, rows
  // are added but not sent.
  reportdelivery::Service report_deliveries_;
  cash::Service cash_;
  printrouting::Service print_routing_;
  floor::Service floor_;
  catalog::Service catalog_;
  menu::Service menu_;
  ticket::Service tickets_;
  checker::Service checker_;
  order::Service orders_;
  kitchen::Service kitchen_;
  restaurant::Service restaurant_list_;
  // It must stay above pricer_, which keeps a reference to it for as long as the facade lives.
  pricing::Service pricing_;
  // The precheck prices its order through the pricing service.
  class Pricer final : public precheck::OrderPricer {
   public:
    explicit Pricer(pricing::Service& pricing) : pricing_(pricing) {}
    // The OrderPricer interface has no meta, so the adapter calls the ungated calculation. Whoever
    // asks must already have been admitted by the precheck service. Errors such as a failed read
    // go back unchanged, so issuing a precheck sees the same error the pricing service gave.
    Result<::tarvos::pos::domain::pricing::CalculationResult> CalculateOrderPricing(
        const Context& ctx, std::string_view order_id) override {
      return pricing_.CalculateOrderPricing(ctx, order_id);
    }

   private:
    // It has the same name as the facade's own member but is only a reference to it. Copying a
    // Pricer would still point to the pricing service of the facade it was built for.
    pricing::Service& pricing_;
  };
  Pricer pricer_;
  // One count of wrong manager PINs for every override check.
  shared::PinAttemptLimiter manager_pins_;
  // It comes after pricer_ and manager_pins_, both of which have to exist first. Sharing one
  // limiter matters for the count: three wrong manager PINs in one service and two in another make
  // five, where a limiter per service would see only three and two and allow more guesses in
  // total.
  precheck::Service prechecks_;
  check::CheckReads check_reads_;
  check::PaymentCapture capture_;
  check::FinancialOperations financial_;
  storage::Service storage_;
  // After the master-data and pairing services it calls.
  provisioning::Service provisioning_;
  // After master data and provisioning, which it calls.
  syncexchange::Service sync_exchange_;
  // AuthorizeMasterDataIngest compares the bearer token with this. Blank switches the token path
  // off and must not count as a match, so the test for blank has to come before the comparison:
  // two empty strings would be equal. No method of the class hands the token out.
  std::string master_data_ingest_token_;
  std::string module_version_;
  std::function<std::string()> cloud_version_;
  // A pointer and not a reference, because it may be null; it has to be tested before use, and the
  // facade does not delete it. MobileAccessConfig is const, but that does not reach through the
  // pointer, so calls on the resolver may change its state and it must cope with several threads.
  mobileaccess::Resolver* mobile_access_resolver_;
  // Empty is a valid state and has to be tested before the call. When set, it returns a fresh
  // snapshot by value each time, so the relay's state can change while the facade runs without the
  // facade storing any of it.
  std::function<mobileaccess::RelaySnapshot()> cloud_relay_source_;
};

// The caller becomes the sole owner and has to stop the HTTP API and the workers before letting go
// of the pointer. The object lives on the heap and should stay where it is: members refer to each
// other, as pricer_ does to pricing_, so a copied facade would still point into the old one.
// Everything passed by reference must outlive the result.
std::unique_ptr<Service> NewServiceWithOptions(Repositories repo, ::tarvos::platform::tx::Manager& tx,
                                               const ::platform::idgen::Generator& ids,
                                               const ::platform::clock::Clock& clock,
                                               ServiceOptions options);

}  // namespace tarvos::pos::app::facade
