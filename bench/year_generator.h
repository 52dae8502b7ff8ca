// The database of a busy restaurant after a year, built through corvane's own
// services in this process: each day an employee shift and a cash session,
// whole sales (order, lines with modifiers, kitchen tickets cooked and served,
// precheck, payment), now and then a split payment or a refund, the day's
// outbox delivered, then the session and shift closed. The clock steps through
// the days, so every row carries the time a real node would have written.
// One thread drives it; the server may serve others meanwhile.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_cafe.h"
#include "platform/clock/fake_clock.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "platform/context/context.h"
#include "tarvos/internal/pos/domain/kitchen/ticket.h"

namespace bench {

struct YearSize {
  int days = 365;
  int64_t orders = 120000;
  // One sale in this many is paid cash, then card for the rest.
  int split_every = 12;
  // One sale in this many has its cash payment refunded.
  int refund_every = 100;
  // Sales committed together: the services join the one open transaction.
  int sales_per_tx = 20;
};

struct YearTotals {
  int64_t orders = 0;
  int64_t lines = 0;
  int64_t payments = 0;
  int64_t refunds = 0;
  int64_t kitchen_moves = 0;
  int64_t outbox_sent = 0;
  int days = 0;
};

// One till of the café driven through the facade: its PIN session, the
// day's shift and cash session, and whole sales.
class Till {
 public:
  // clock: the services' clock when the caller steps it, else null.
  Till(Corvane& corvane, ::platform::clock::FakeClock* clock);

  ::platform::Status Login(const ::platform::Context& ctx);
  ::platform::Status OpenDay(const ::platform::Context& ctx);
  // The cash session, then the shift.
  ::platform::Status CloseDay(const ::platform::Context& ctx);
  ::platform::Status CloseShift(const ::platform::Context& ctx);
  // One whole sale; index picks the table, the lines and the payments.
  ::platform::Status Sale(const ::platform::Context& ctx, int64_t index, const YearSize& size, YearTotals& totals);
  // The kitchen catches up as a real one does between rushes: every ticket of
  // all but the newest keep_orders live orders is taken through to served,
  // through the services. The orders served, or the first refusal.
  ::platform::Result<int64_t> ServeKitchenBacklog(const ::platform::Context& ctx, int64_t keep_orders,
                                                  YearTotals& totals);
  // Refunds the cash payments of the sales marked for it: a refund waits
  // for the sale's shift to close, so the next day's till makes them.
  ::platform::Status Refund(const ::platform::Context& ctx, YearTotals& totals);
  // Marks every waiting outbox row delivered, as the sender does after the
  // cloud's acknowledgement.
  ::platform::Status DeliverOutbox(const ::platform::Context& ctx, YearTotals& totals);

  const std::string& cash_session_id() const { return cash_session_id_; }
  // How far the stepped clock moves for each kitchen move (20 s unless set).
  void SetKitchenStep(std::chrono::nanoseconds step) { kitchen_step_ = step; }

 private:
  ::tarvos::pos::app::shared::CommandMeta Meta();
  // Takes a live ticket through to served from whatever status it waits in.
  ::platform::Status Serve(const ::platform::Context& ctx, const ::tarvos::pos::domain::kitchen::Ticket& ticket,
                           YearTotals& totals);

  Corvane& corvane_;
  ::platform::clock::FakeClock* clock_;
  std::chrono::nanoseconds kitchen_step_ = std::chrono::seconds(20);
  std::string session_id_;
  std::string shift_id_;
  std::string cash_session_id_;
  int64_t commands_ = 0;
  std::vector<std::string> refunds_due_;
};

// A built node opened again to sell live: 64 terminal tables and the year's
// added, a manager terminal logged in, the counter's print routes when routes
// (a new node has none), and the day's till open. Members end till first.
struct LiveNode {
  std::unique_ptr<Corvane> corvane;
  std::unique_ptr<Terminal> manager;
  std::unique_ptr<Till> till;
};
// False after printing why (name says which node).
bool OpenLive(LiveNode& node, const std::filesystem::path& dir, bool routes, const std::string& name);

// Whole sales over HTTP from terminals 0..N-1, each on its own connection and
// table, for a number of seconds: p99 per command ("order create", "line
// add", "precheck", "payment") and of the whole sale.
struct SaleFigures {
  std::map<std::string, Series> series;
  double sales_per_second = 0;
  int64_t sales = 0;
  double seconds = 0;

  // Another run of the same node, pooled: its samples, its sales and time.
  void Add(const SaleFigures& run);
};
// Empty (no sales) when a terminal cannot log in.
SaleFigures SellAtTerminals(Corvane& corvane, int terminals, double seconds);

// The tables the till sells on (added to the café's room once).
inline constexpr int kYearTables = 24;
std::string YearTable(int64_t index);

// The file's size and, for each table, largest first, the bytes its rows
// and each of its indexes take, in all and per sale, beside the payload they
// hold, then the total (after a checkpoint, so the WAL is in). Reads every
// page: minutes on a year's file.
void PrintStorage(::platform::sqlite::Database& db, int64_t sales);

// Builds the year into corvane's fresh database; progress is called after
// each day.
::platform::Result<YearTotals> BuildYear(Corvane& corvane, ::platform::clock::FakeClock& clock,
                                         const YearSize& size, const std::function<void(const YearTotals&)>& progress);

}  // namespace bench
