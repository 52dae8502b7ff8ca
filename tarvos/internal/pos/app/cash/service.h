// The till of a device: opens a cash session for an employee with an open
// shift, records drawer events against the device's open session, closes it
// with the counted cash and answers the current session, the drawer-event list
// and the close summary. Called by the facade. Keeps no state of its own; safe
// to share between threads (writes serialise on the store's transaction).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/app/cash/commands.h"
#include "tarvos/internal/pos/app/cash/ports.h"
#include "tarvos/internal/pos/app/shared/operator_gate.h"
#include "tarvos/internal/pos/domain/cash/cash_drawer_event.h"
#include "tarvos/internal/pos/domain/cash/cash_session.h"
#include "tarvos/internal/pos/domain/cash/close_summary.h"
#include "tarvos/internal/pos/ports/cash.h"
#include "tarvos/internal/pos/ports/outbox.h"
#include "tarvos/internal/pos/ports/printing.h"
#include "tarvos/internal/pos/ports/restaurant_floor.h"
#include "tarvos/internal/pos/ports/staff.h"

namespace tarvos::pos::app::cash {

using ::platform::Context;
using ::platform::Result;
namespace domaincash = ::tarvos::pos::domain::cash;

// What the service reads and writes.
struct CashPorts {
  ::tarvos::pos::ports::CashRepository& cash;
  ::tarvos::pos::ports::ShiftRepository& shifts;
  ::tarvos::pos::ports::RestaurantRepository& restaurants;
  ::tarvos::pos::ports::FloorRepository& floor;
  ::tarvos::pos::ports::PrintRouteRepository& routes;
  ::tarvos::pos::ports::CurrencyRepository& currencies;
  ::tarvos::pos::ports::StaffRepository& staff;
  ::tarvos::pos::ports::OutboxRepository& outbox;
  ::tarvos::pos::ports::LocalEventRepository& events;
};

class Service {
 public:
  // prints and telegram may be null: that report request is then skipped.
  Service(CashPorts repo, ::tarvos::platform::tx::Manager& tx, const ::platform::idgen::Generator& ids,
          const ::platform::clock::Clock& clock, ReportEnqueuer* prints, TelegramReportEnqueuer* telegram);

  Result<domaincash::CashSession> OpenCashSession(const Context& ctx, OpenCashSessionCommand command);
  // The two report requests run after the commit; their failures are logged
  // at WARN and the closed session is still returned.
  Result<domaincash::CashSession> CloseCashSession(const Context& ctx, CloseCashSessionCommand command);
  Result<domaincash::CashDrawerEvent> RecordCashDrawerEvent(const Context& ctx, RecordCashDrawerEventCommand command);

  // Without an operator gate; ErrNotFound when the device has no open session.
  Result<domaincash::CashSession> GetCurrentCashSession(const Context& ctx, std::string_view device_id);
  Result<domaincash::CashSession> GetCurrentCashSessionAsOperator(const Context& ctx, shared::CommandMeta meta);
  Result<domaincash::CashSessionCloseSummary> GetCashSessionCloseSummaryAsOperator(const Context& ctx,
                                                                                  std::string_view cash_session_id,
                                                                                  shared::CommandMeta meta);
  // Newest first; limit 50 when not positive, at most 200; a negative offset is 0.
  Result<std::vector<domaincash::CashDrawerEvent>> ListCashDrawerEventsAsOperator(const Context& ctx,
                                                                                 ListCashDrawerEventsCommand command);

 private:
  Result<::tarvos::pos::domain::floor::SalesPoint> SalesPointForOpen(const Context& ctx,
                                                                     std::string_view restaurant_id,
                                                                     std::string_view sales_point_id,
                                                                     std::string_view node_device_id);
  ::platform::Status EnsureCheckPrinterRoute(const Context& ctx, std::string_view restaurant_id,
                                             std::string_view sales_point_id);
  Result<domaincash::CashSession> CashSessionForEvent(const Context& ctx, const RecordCashDrawerEventCommand& command);
  void RequestCloseReports(const Context& ctx, const domaincash::CashSession& session, std::string_view close_event_id);

  CashPorts repo_;
  ::tarvos::platform::tx::Manager& tx_;
  const ::platform::idgen::Generator& ids_;
  const ::platform::clock::Clock& clock_;
  ReportEnqueuer* prints_;
  TelegramReportEnqueuer* telegram_;
};

}  // namespace tarvos::pos::app::cash
