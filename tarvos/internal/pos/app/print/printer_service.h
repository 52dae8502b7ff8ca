// The printers a restaurant's operators manage from a terminal: edge printers
// (create, change, deactivate, test print) and the USB side through the
// printer agent (discovery, link status, physical bindings, print queues).
// Every printer change is stored with its "EdgePrinterUpserted" event in one
// transaction, so it must be called outside any transaction; the agent is
// never asked while a transaction is open. Called by the facade. Keeps no
// state; safe to share between threads.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/clock/clock.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/app/print/adapterhost/client_ref.h"
#include "tarvos/internal/pos/app/print/printer_commands.h"
#include "tarvos/internal/pos/app/print/sender.h"
#include "tarvos/internal/pos/domain/receipt/printer.h"
#include "tarvos/internal/pos/domain/receipt/printer_binding.h"
#include "tarvos/internal/pos/ports/outbox.h"
#include "tarvos/internal/pos/ports/printing.h"
#include "tarvos/internal/pos/ports/staff.h"

namespace tarvos::pos::app::print {

using ::platform::Context;
using ::platform::Result;
using ::platform::Status;

struct PrinterServicePorts {
  ::tarvos::pos::ports::PrinterRepository& printers;
  ::tarvos::pos::ports::PrintRouteRepository& routes;
  ::tarvos::pos::ports::StaffRepository& staff;
  ::tarvos::pos::ports::OutboxRepository& outbox;
  ::tarvos::pos::ports::LocalEventRepository& events;
};

inline constexpr std::string_view kPermissionPrintRoutingView = "pos.print_routing.view";
inline constexpr std::string_view kPermissionPrintRoutingManage = "pos.print_routing.manage";

// Every operation needs an operator session of the printer's restaurant;
// origins that pass the gate without an operator are refused with
// ErrForbidden. A printer of another restaurant is the bare ErrForbidden.
// Agent failures are PrintFailures whose text is the link's code
// ("agent_offline", "agent_lost", the agent's own code or "unknown").
class PrinterService {
 public:
  // sender and the agent client (null: the link is off) must outlive it.
  PrinterService(PrinterServicePorts repo, ::tarvos::platform::tx::Manager& tx,
                 const ::platform::idgen::Generator& ids, const ::platform::clock::Clock& clock,
                 Sender& sender, adapterhost::AdapterClient* agent);

  // A new active printer of origin "edge": cpl 48 and cut "partial" unless
  // given; ErrInvalidOperation and nothing stored when it does not validate.
  Result<::tarvos::pos::domain::receipt::Printer> CreateEdgePrinterAsOperator(const Context& ctx,
                                                                              EdgePrinterCommand command);
  // Any origin; a USB printer loses address and port. Deactivating needs no
  // active route naming the printer (ErrInvariantViolation).
  Result<::tarvos::pos::domain::receipt::Printer> UpdateEdgePrinterAsOperator(const Context& ctx,
                                                                              std::string_view printer_id,
                                                                              UpdateEdgePrinterCommand command);
  // No validation beyond the route check; an inactive printer is stored again.
  Result<::tarvos::pos::domain::receipt::Printer> DeactivateEdgePrinterAsOperator(const Context& ctx,
                                                                                  std::string_view printer_id,
                                                                                  const shared::CommandMeta& meta);
  // The built-in test page in the printer's code page, sent at once; nothing
  // is stored.
  Status TestPrintPrinterAsOperator(const Context& ctx, std::string_view printer_id, const shared::CommandMeta& meta);

  // The agent's devices as received; one "HardwareDeviceDiscovered" event per
  // device with a reference, each with a new command id.
  Result<std::vector<::platform::agentlink::DiscoveredDevice>> DiscoverAdapterDevicesAsOperator(
      const Context& ctx, DiscoverAdapterDevicesCommand command);
  // "offline" while no agent is connected.
  Result<adapterhost::RuntimeStatus> GetAdapterStatusAsOperator(const Context& ctx, std::string_view adapter_kind,
                                                                const shared::CommandMeta& meta);
  // ErrNotFound when the printer has no binding (or is unknown).
  Result<::tarvos::pos::domain::receipt::PrinterPhysicalBinding> GetPrinterPhysicalBindingAsOperator(
      const Context& ctx, std::string_view printer_id, const shared::CommandMeta& meta);
  // The agent ensures the device's queue first; only a "ready" answer
  // replaces the printer's binding, in one store transaction, so on any
  // failure the earlier binding stays.
  Result<::tarvos::pos::domain::receipt::PrinterPhysicalBinding> BindPrinterPhysicalDeviceAsOperator(
      const Context& ctx, std::string_view printer_id, BindPrinterPhysicalDeviceCommand command);
  // Asks the agent to rename the queue or change its driver; the binding
  // comes back unchanged.
  Result<::tarvos::pos::domain::receipt::PrinterPhysicalBinding> UpdatePrinterQueueAsOperator(
      const Context& ctx, std::string_view printer_id, UpdatePrinterQueueCommand command);
  // Succeeds when there is none; the agent's queue stays.
  Status DeletePrinterPhysicalBindingAsOperator(const Context& ctx, std::string_view printer_id,
                                                const shared::CommandMeta& meta);

 private:
  struct Operator {
    std::string restaurant_id;
    std::string employee_id;
  };

  Result<Operator> Gate(const Context& ctx, const shared::CommandMeta& meta, std::string_view permission);
  Result<::tarvos::pos::domain::receipt::Printer> PrinterForOperator(const Context& ctx,
                                                                     std::string_view restaurant_id,
                                                                     std::string_view printer_id);
  Result<::tarvos::pos::domain::receipt::Printer> UsbPrinterForOperator(const Context& ctx,
                                                                        std::string_view restaurant_id,
                                                                        std::string_view printer_id);
  Status EnsureNoActiveRoutes(const Context& ctx, std::string_view restaurant_id, std::string_view printer_id);
  // Stores the change through write and its event, in one transaction.
  using PrinterWrite = std::function<Result<::tarvos::pos::domain::receipt::Printer>(const Context&)>;
  Result<::tarvos::pos::domain::receipt::Printer> StoreWithEvent(const Context& ctx, const shared::CommandMeta& meta,
                                                                 const PrinterWrite& write);
  Status EmitEdgePrinterUpserted(const Context& ctx, const ::tarvos::pos::domain::receipt::Printer& printer,
                                 const shared::CommandMeta& meta);

  PrinterServicePorts repo_;
  ::tarvos::platform::tx::Manager& tx_;
  const ::platform::idgen::Generator& ids_;
  const ::platform::clock::Clock& clock_;
  Sender& sender_;
  adapterhost::AdapterClient* agent_;
};

}  // namespace tarvos::pos::app::print
