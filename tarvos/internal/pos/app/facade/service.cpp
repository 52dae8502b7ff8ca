/*
 * Builds the application services over one set of repositories and adds the steps that need more
 * than one of them or an operator check of their own. The constructor does the wiring: services
 * share the transaction manager, id generator and clock, and some hold pointers or callbacks to
 * their neighbours. Operator calls pass the session gate before they read, and the gate may
 * succeed with no operator, which each method has to handle. Start-up status combines pairing,
 * sales points and staff, and the JSON writers fix the field names that clients see.
 */
#include "tarvos/internal/pos/app/facade/service.h"

#include <fmt/format.h>

#include "platform/text/text.h"
#include "tarvos/internal/pos/app/shared/audit.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/platform/secret/secret.h"

namespace tarvos::pos::app::facade {

namespace {

// Carries over just the wait for the print confirmation; the other capture options keep their own
// defaults.
check::CaptureOptions CaptureOptionsOf(const ServiceOptions& options) {
  check::CaptureOptions capture;
  capture.print_confirmation_wait = options.print_confirmation_wait;
  return capture;
}

kitchen::Options KitchenOptionsOf(const ServiceOptions& options) {
  kitchen::Options kitchen;
  // Values below 1 count as not set and leave the kitchen's default in place: 0 keeps the default,
  // 5 is passed on as 5.
  if (options.recipe_suggestion_max_time_delta_minutes >= 1) {
    kitchen.recipe_suggestion_max_prep_time_delta_minutes = options.recipe_suggestion_max_time_delta_minutes;
  }
  return kitchen;
}

}  // namespace

// Several services receive the address of a sibling, such as the print service, and two callbacks
// capture this object, so it must stay at one address for its whole life. Members are initialised
// in the order the class declares them, not the order listed here, so a service that uses another
// while being constructed must be declared after it. A print sender given in the options replaces
// the built-in one for both delivery and the printer service. Each option that is moved from is
// read only once.
Service::Service(Repositories repo, ::tarvos::platform::tx::Manager& tx,
                 const ::platform::idgen::Generator& ids, const ::platform::clock::Clock& clock,
                 ServiceOptions options)
    : repo_(repo),
      ids_(ids),
      clock_(clock),
      auth_(auth::AuthPorts{repo.devices, repo.staff, repo.outbox, repo.local_events}, tx, ids, clock),
      devices_(device::DevicePorts{repo.devices, repo.restaurants, repo.staff, repo.outbox, repo.local_events}, tx, ids,
               clock, device::ServiceOptions{options.pairing_verifier_key}),
      outbox_(repo.outbox, repo.staff, tx, clock),
      master_data_(repo.master_data, repo.sync_states, tx, ids, clock, std::move(options.backup_before_full_snapshot)),
      checks_(check::CheckPorts{repo.staff, repo.payment_methods}),
      shifts_(shift::ShiftPorts{repo.shifts, repo.cash, repo.restaurants, repo.staff, repo.outbox, repo.local_events},
              tx, ids, clock),
      prints_(print::PrintPorts{repo.print_jobs, repo.print_routes, repo.staff}, ids, clock,
              options.print_max_attempts >= 1 ? options.print_max_attempts : print::kDefaultMaxAttempts),
      agent_print_repo_(repo.printers, repo.print_jobs),
      agent_print_sender_(&agent_print_repo_, options.print_agent_client, clock),
      delivery_sender_(agent_print_sender_, raw_print_sender_),
      delivery_(print::ProcessingPorts{repo.print_jobs, repo.printers, repo.checks,
                                       print::PrintContextPorts{repo.prechecks, repo.checks, repo.orders, repo.cash,
                                                                repo.shifts, repo.tickets, repo.menu, repo.restaurants,
                                                                repo.staff, repo.devices, repo.currencies}},
                options.print_sender != nullptr ? *options.print_sender : delivery_sender_, clock),
      printers_(print::PrinterServicePorts{repo.printers, repo.print_routes, repo.staff, repo.outbox,
                                           repo.local_events},
                tx, ids, clock, options.print_sender != nullptr ? *options.print_sender : delivery_sender_,
                options.print_agent_client),
      report_deliveries_(repo.report_deliveries, ids, clock, options.report_sender, options.report_recipient_chat_id,
                         options.report_max_attempts),
      cash_(cash::CashPorts{repo.cash, repo.shifts, repo.restaurants, repo.floor, repo.print_routes, repo.currencies,
                            repo.staff, repo.outbox, repo.local_events},
            tx, ids, clock, &prints_, &report_deliveries_),
      print_routing_(printrouting::PrintRoutingPorts{repo.print_routes, repo.printers, repo.floor, repo.staff}, ids,
                     clock),
      floor_(floor::FloorPorts{repo.floor, repo.staff}, tx, ids, clock),
      catalog_(catalog::CatalogPorts{repo.catalog, repo.staff}, tx, ids, clock),
      menu_(menu::MenuPorts{repo.menu, repo.staff}, tx, ids, clock),
      tickets_(ticket::TicketPorts{repo.tickets, repo.orders, repo.checks, repo.catalog, repo.cash, repo.staff,
                                   repo.outbox, repo.local_events},
               tx, ids, clock, &prints_),
      checker_(checker::CheckerPorts{repo.checker, repo.floor, repo.tickets, repo.catalog, repo.shifts, repo.staff,
                                     repo.outbox, repo.local_events},
               tx, ids, clock),
      orders_(order::OrderPorts{repo.orders, repo.shifts, repo.cash, repo.restaurants, repo.floor, repo.checks,
                                repo.prechecks, repo.catalog, repo.menu, repo.kitchen, repo.inventory, repo.staff,
                                repo.outbox, repo.local_events},
              tx, ids, clock),
      kitchen_(kitchen::KitchenPorts{repo.kitchen, repo.inventory, repo.catalog, repo.staff, repo.outbox,
                                     repo.local_events}, tx, ids, clock,
               KitchenOptionsOf(options)),
      restaurant_list_(repo.restaurants, tx, ids, clock),
      pricing_(pricing::PricingPorts{repo.orders, repo.adjustments, repo.pricing, repo.restaurants, repo.prechecks,
                                     repo.staff, repo.outbox, repo.local_events},
               tx, ids, clock),
      pricer_(pricing_),
      prechecks_(precheck::PrecheckPorts{repo.prechecks, repo.orders, repo.floor, repo.staff, repo.outbox,
                                         repo.local_events},
                 tx, ids, clock, pricer_, &prints_, manager_pins_),
      check_reads_(check::CheckReadPorts{repo.staff, repo.checks, repo.orders, repo.cash, repo.financial_operations,
                                         repo.outbox, repo.local_events},
                   tx, ids, clock, &prints_),
      capture_(check::CapturePorts{repo.prechecks, repo.orders, repo.payments, repo.checks, repo.cash,
                                   repo.payment_methods, repo.restaurants, repo.print_jobs, repo.staff, repo.outbox,
                                   repo.local_events},
               tx, ids, clock, &tickets_, &prints_, CaptureOptionsOf(options)),
      financial_(check::FinancialPorts{repo.staff, repo.checks, repo.orders, repo.cash, repo.shifts, repo.restaurants,
                                       repo.prechecks, repo.payments, repo.financial_operations, repo.tickets,
                                       repo.outbox, repo.local_events},
                 tx, ids, clock, manager_pins_),
      storage_(storage::StoragePorts{repo.storage_lifecycle, repo.staff}, ids, clock, options.archive_dir),
      provisioning_(
          provisioning::ProvisioningPorts{repo.devices, repo.staff}, tx, ids, clock, options.cloud_base_url,
          options.cloud_device_client,
          [this](const Context& ctx, mastersync::ApplyMasterDataCommand package) {
            // Provisioning reaches master data through this callback, so the package is applied by
            // the same service instance that the facade itself uses.
            return master_data_.ApplyMasterData(ctx, std::move(package));
          },
          [this](const Context& ctx, device::PairEdgeNodeCommand command) {
            // Calls the overload without an operator. That is enough to pair a new node or repeat
            // its pairing, but moving a paired node to other ids is refused on this path.
            return devices_.PairEdgeNode(ctx, std::move(command));
          }),
      sync_exchange_(syncexchange::ExchangePorts{repo.devices, repo.sync_states}, master_data_, provisioning_, ids,
                     clock),
      master_data_ingest_token_(::platform::text::TrimSpace(options.master_data_ingest_token)),
      module_version_(std::move(options.module_version)),
      cloud_version_(std::move(options.cloud_version)),
      mobile_access_resolver_(options.mobile_access_resolver),
      cloud_relay_source_(std::move(options.cloud_relay_source)) {}

// Reading the status can advance it: while approval is pending, the result of a fresh poll is
// returned in place of the stored status.
Result<::tarvos::pos::domain::device::ProvisioningStatusView> Service::GetProvisioningStatus(const Context& ctx) {
  auto status = provisioning_.GetStatus(ctx);
  // A failed read skips the poll and is returned as it is.
  if (status && status->status == ::tarvos::pos::domain::device::kProvisioningPendingAdminApproval) {
    return provisioning_.PollAssignment(ctx);
  }
  return status;
}

// Takes at most one step per call, chosen by the stored status: register, poll or nothing. It is
// meant to be called again, since a registration made in one call is polled in a later one.
Result<::tarvos::pos::domain::device::ProvisioningStatusView> Service::MaintainCloudProvisioning(
    const Context& ctx, std::string_view cloud_base_url, std::string_view display_name, std::string_view app_version) {
  namespace node = ::tarvos::pos::domain::device;
  auto status = provisioning_.GetStatus(ctx);
  if (!status) return status;
  // The error state is handled like a node that was never registered, so the next call tries the
  // registration again.
  if (status->status == node::kProvisioningNotConfigured || status->status == node::kProvisioningError) {
    return provisioning_.RegisterCloud(ctx, cloud_base_url, display_name, app_version);
  }
  if (status->status == node::kProvisioningPendingAdminApproval) return provisioning_.PollAssignment(ctx);
  // In the remaining states there is nothing to drive forward, and the address and names passed in
  // are not used.
  return status;
}

// Asks the source at each call instead of keeping a copy, so a version learned after start-up
// shows up. With no source set the result is empty.
std::string Service::CloudVersion() const {
  if (!cloud_version_) return {};
  // The copy is made within the same expression, while the text the source returned still exists.
  return std::string(::platform::text::TrimSpace(cloud_version_()));
}

// Leaves two audit entries on each path: the request, then either the denial or the completion.
Result<std::vector<sync::LocalEvent>> Service::ListLocalEventsAsOperator(const Context& ctx, int limit,
                                                                         std::string_view event_type,
                                                                         const shared::CommandMeta& meta) {
  shared::Audit audit{"edge.outbox", "local_event.list", "local_event", "", "read", meta};
  std::string filter(::platform::text::TrimSpace(event_type));
  shared::AuditTrace("local events list requested",
                     {{"limit", static_cast<int64_t>(limit)}, {"event_type", filter}}, audit);
  // Only an error from the gate stops the call; a success without an operator goes on to the list.
  if (auto gate = shared::EnsureOperatorSession(ctx, repo_.staff, meta, {"pos.sync.view"}); !gate) {
    shared::AuditOutcome("local events list denied", {}, audit, gate.error());
    return std::unexpected(gate.error());
  }
  auto events = repo_.local_events.ListLocalEvents(ctx, limit, event_type);
  // A failed read is also recorded as completed, with a count of zero and the error beside it, so
  // the error is what tells it from an empty list.
  shared::AuditOutcome("local events list completed",
                       {{"event_count", static_cast<int64_t>(events ? events->size() : 0)}, {"event_type", filter}},
                       audit, events ? shared::MaybeError() : shared::MaybeError(events.error()));
  return events;
}

::platform::Status Service::AuthorizeMasterDataIngest(const Context& ctx, std::string_view bearer_token,
                                                     const shared::CommandMeta& meta) {
  namespace domain = ::tarvos::pos::domain;
  // Trimmed first, so a token made only of spaces counts as not presented and the session is tried
  // instead.
  std::string_view presented = ::platform::text::TrimSpace(bearer_token);
  if (!presented.empty()) {
    // A presented token is judged alone: a wrong one never falls back to the session.
    if (!master_data_ingest_token_.empty() &&
        ::tarvos::platform::secret::EqualSecrets(presented, master_data_ingest_token_)) {
      return {};
    }
    return ::platform::Fail(domain::Errorf(domain::ErrForbidden, "master-data ingest credential is not accepted"));
  }
  // Reached only without a token. The blank session is caught here so that the message can name
  // both accepted ways in.
  if (::platform::text::IsBlank(meta.session_id)) {
    return ::platform::Fail(
        domain::Errorf(domain::ErrForbidden, "master-data ingest token or operator session_id is required"));
  }
  shared::CommandMeta op = meta;
  // The origin in the request is overwritten on the copy, because some origins pass the gate
  // without a session and this path must depend on a real one.
  op.origin = shared::kOriginEdgeDevice;
  auto gate = shared::EnsureOperatorSession(ctx, repo_.staff, op, {"organization.manage"});
  if (!gate) return std::unexpected(gate.error());
  return {};
}

// The id is trimmed before the lookup, so spaces around it don't change which node is asked for.
Result<std::vector<sync::MasterDataSyncState>> Service::ListMasterDataSyncStates(const Context& ctx,
                                                                                 std::string_view node_device_id) {
  return repo_.sync_states.ListMasterDataSyncStates(ctx, ::platform::text::TrimSpace(node_device_id));
}

// Goes from the session to its restaurant, from there to the currency code, and from the code to
// the synced profile. The restaurant is that of the session and not the one in the pairing record.
Result<EffectiveCurrencyProfile> Service::GetEffectiveCurrencyProfileAsOperator(const Context& ctx,
                                                                                const shared::CommandMeta& meta) {
  namespace domain = ::tarvos::pos::domain;
  // The permission list is empty: a valid session is enough, whatever the role allows.
  auto gate = shared::EnsureOperatorSession(ctx, repo_.staff, meta, {});
  if (!gate) return std::unexpected(gate.error());
  // A success without an operator is refused here, unlike in the event list, because there would
  // be no session to take the restaurant from.
  if (!gate->has_value()) {
    return std::unexpected(domain::Errorf(domain::ErrInvalidOperation, "operator session is required"));
  }
  auto restaurant = repo_.restaurants.GetRestaurant(ctx, (*gate)->session.restaurant_id);
  if (!restaurant) return std::unexpected(restaurant.error());
  auto profile = repo_.currencies.GetCurrencyProfile(ctx, restaurant->currency);
  if (!profile) return std::unexpected(profile.error());
  // The lookup has two kinds of failure: an error from the store, returned above, and a currency
  // whose profile isn't stored, which is reported as a broken invariant with the code in quotes.
  if (!profile->has_value()) {
    return std::unexpected(domain::Errorf(
        domain::ErrInvariantViolation,
        fmt::format("currency profile is not synced for restaurant currency \"{}\"", restaurant->currency)));
  }
  const auto& p = **profile;
  // The values are matched to the fields by position. Four of the five are strings, so changing
  // the field order in the struct would swap them without a compile error.
  return EffectiveCurrencyProfile{p.currency_alpha_code, p.currency_symbol, p.minor_unit, p.locale,
                                  p.currency_iso_name};
}

// Tells the caller which restaurant and employee the session stands for, both taken from the
// employee record.
Result<WaiterContext> Service::WaiterContextAsOperator(const Context& ctx, const shared::CommandMeta& meta) {
  auto gate = shared::EnsureOperatorSession(ctx, repo_.staff, meta, {"pos.order.view"});
  if (!gate) return std::unexpected(gate.error());
  // A pass without an operator gives two empty ids and no error, so callers must be ready for
  // blank values.
  if (!gate->has_value()) return WaiterContext{};
  return WaiterContext{(*gate)->employee.restaurant_id, (*gate)->employee.id};
}

wire::Json EffectiveCurrencyProfile::ToJSON() const {
  wire::Json j = wire::Json::object();
  // The field name differs from the member: alpha_code goes out as "currency_code".
  wire::Put(j, "currency_code", alpha_code);
  wire::Put(j, "symbol", symbol);
  wire::Put(j, "minor_unit_digits", minor_unit_digits);
  wire::PutOmitEmpty(j, "locale", locale);
  wire::PutOmitEmpty(j, "display_name", display_name);
  return j;
}

wire::Json WaiterContext::ToJSON() const {
  wire::Json j = wire::Json::object();
  wire::Put(j, "restaurant_id", restaurant_id);
  wire::Put(j, "employee_id", employee_id);
  return j;
}

wire::Json StartupStatus::ToJSON() const {
  wire::Json j = wire::Json::object();
  // The three flags are always written, so a client sees false and not a missing field. The ids
  // and versions are left out when empty, as on a node that isn't paired.
  wire::Put(j, "paired", paired);
  wire::PutOmitEmpty(j, "node_device_id", node_device_id);
  wire::PutOmitEmpty(j, "restaurant_id", restaurant_id);
  wire::PutOmitEmpty(j, "edge_version", edge_version);
  wire::PutOmitEmpty(j, "cloud_version", cloud_version);
  wire::Put(j, "sales_point_ready", sales_point_ready);
  wire::Put(j, "employees_ready", employees_ready);
  return j;
}

// Works without a resolver or a relay source by starting from default values, so there is no error
// to return.
mobileaccess::MobileAccessDTO Service::MobileAccessConfig(const Context& ctx,
                                                         const std::optional<mobileaccess::IP>& local_address) const {
  auto now = clock_.Now();
  mobileaccess::Snapshot snapshot = mobileaccess::InitialSnapshot();
  mobileaccess::RelaySnapshot relay;
  // Stands only while no relay source is set; a source replaces the whole snapshot, status
  // included.
  relay.status = "planned";
  if (mobile_access_resolver_ != nullptr) snapshot = mobile_access_resolver_->SnapshotFor(ctx, local_address);
  if (cloud_relay_source_) relay = cloud_relay_source_();
  return mobileaccess::BuildDTO(now, snapshot, relay);
}

// Gathers the versions, the pairing and two readiness flags. A node that isn't paired is a normal
// answer, while a failed read at any stage returns the error and no partial status.
Result<StartupStatus> Service::GetStartupStatus(const Context& ctx) {
  StartupStatus status;
  status.edge_version = module_version_;
  status.cloud_version = CloudVersion();
  auto pairing = devices_.GetPairingStatus(ctx);
  if (!pairing) return std::unexpected(pairing.error());
  status.paired = pairing->paired;
  status.node_device_id = pairing->node_device_id;
  status.restaurant_id = pairing->restaurant_id;
  // Both readiness checks need a restaurant id, so without one the flags stay false and the two
  // lists aren't read.
  if (!status.paired || ::platform::text::IsBlank(status.restaurant_id)) return status;
  auto points = repo_.floor.ListSalesPoints(ctx, status.restaurant_id);
  if (!points) return std::unexpected(points.error());
  for (const auto& point : *points) {
    // One active sales point tied to this very node is enough. For node N1, a point stored with "
    // N1 " matches, and a point of another node in the same restaurant doesn't.
    if (point.is_active && ::platform::text::TrimSpace(point.edge_node_device_id) == status.node_device_id) {
      status.sales_point_ready = true;
    }
  }
  auto staff = repo_.staff.ListEmployeesByRestaurant(ctx, status.restaurant_id);
  if (!staff) return std::unexpected(staff.error());
  // True once a single employee is active; a restaurant with none, or with inactive ones only,
  // stays not ready.
  for (const auto& e : *staff) status.employees_ready = status.employees_ready || e.active;
  return status;
}

std::unique_ptr<Service> NewServiceWithOptions(Repositories repo, ::tarvos::platform::tx::Manager& tx,
                                               const ::platform::idgen::Generator& ids,
                                               const ::platform::clock::Clock& clock,
                                               ServiceOptions options) {
  // Built on the heap because the services inside point to one another and to the facade; the
  // caller owns it and can pass the pointer on without moving the object.
  return std::make_unique<Service>(repo, tx, ids, clock, std::move(options));
}

}  // namespace tarvos::pos::app::facade
