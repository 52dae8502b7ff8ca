/*
 * Sells a year of café orders into a database through the application's own commands, then
 * measures further sales and the space they take. BuildYear moves a fake clock day by day and
 * drives one Till through login, opening, refunds, batched sales, closing and outbox delivery. The
 * Till carries session, shift and cash session ids between commands, so Login comes before
 * OpenDay, and OpenDay before CloseDay. OpenLive prepares an existing directory for more selling,
 * SellAtTerminals times sales from parallel threads, and PrintStorage splits the file's size by
 * table and index.
 */
#include "bench/year_generator.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/clock/rfc3339.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/app/facade/service.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"

namespace bench {

namespace {

namespace app = ::tarvos::pos::app;
namespace kitchen_domain = ::tarvos::pos::domain::kitchen;
using ::platform::Context;
using ::platform::Status;

constexpr const char* kEmployee = "emp-mira";
constexpr const char* kRestaurant = "rest-demo";

// The café's menu as a till sells it: what one line asks for.
struct MenuLine {
  const char* menu_item_id;
  int64_t quantity;
  const char* milk;  // a mg-milk option, or null
};

// Sale takes consecutive entries from here, wrapping at the end. As a sale has fewer lines than
// there are entries, no entry repeats within it, though the two cappuccinos can meet in one order
// with different milk.
constexpr std::array<MenuLine, 7> kMenu = {{
    {"menu-espresso", 2, nullptr},
    {"menu-cappuccino", 1, "mo-oat-drink"},
    {"menu-sparkling-water", 1, nullptr},
    {"menu-leek-quiche", 1, nullptr},
    {"menu-cappuccino", 2, "mo-whole-milk"},
    {"menu-pumpkin-soup", 1, nullptr},
    {"menu-apple-crumble", 1, nullptr},
}};

constexpr int kLinesPerSale = 5;
// Each line's ticket is accepted, started, made ready and served.
constexpr int kMovesPerSale = 4 * kLinesPerSale;

template <typename T>
Status Done(const ::platform::Result<T>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace

// Indexes kYearTables apart give the same table, so the year reuses a fixed set that BuildYear and
// OpenLive add beforehand.
std::string YearTable(int64_t index) { return "year-table-" + std::to_string(index % kYearTables); }

Till::Till(Corvane& corvane, ::platform::clock::FakeClock* clock) : corvane_(corvane), clock_(clock) {}

app::shared::CommandMeta Till::Meta() {
  app::shared::CommandMeta meta;
  // The counter keeps ids apart within one till, and the object's address keeps apart tills that
  // exist at the same time.
  meta.command_id = "year-" + std::to_string(++commands_) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this));
  meta.node_device_id = kNode;
  meta.client_device_id = "year-till";
  meta.actor_employee_id = kEmployee;
  meta.session_id = session_id_;
  return meta;
}

Status Till::Login(const Context& ctx) {
  app::auth::PinLoginCommand login;
  login.meta = Meta();
  login.pin = "1234";
  login.peer_address = "127.0.0.1";
  auto done = corvane_.facade().PinLogin(ctx, std::move(login));
  if (!done) return std::unexpected(done.error());
  // Meta puts this id on the commands that follow, so a new login moves the till over to the new
  // session.
  session_id_ = done->session.id;
  return {};
}

Status Till::OpenDay(const Context& ctx) {
  app::shift::OpenShiftCommand shift;
  shift.meta = Meta();
  shift.restaurant_id = kRestaurant;
  shift.opened_by_employee_id = kEmployee;
  auto opened = corvane_.facade().OpenShift(ctx, std::move(shift));
  if (!opened) return std::unexpected(opened.error());
  // Stored before the cash session is tried: if that fails, CloseShift still knows which shift to
  // close.
  shift_id_ = opened->id;
  app::cash::OpenCashSessionCommand cash;
  cash.meta = Meta();
  cash.restaurant_id = kRestaurant;
  cash.sales_point_id = "sp-counter";
  cash.opened_by_employee_id = kEmployee;
  cash.opening_cash_amount = 5000;
  auto till = corvane_.facade().OpenCashSession(ctx, std::move(cash));
  if (!till) return std::unexpected(till.error());
  cash_session_id_ = till->id;
  return {};
}

// Undoes OpenDay in reverse, cash session first and then the shift. An error on the cash session
// returns at once and leaves the shift open.
Status Till::CloseDay(const Context& ctx) {
  app::cash::CloseCashSessionCommand cash;
  cash.meta = Meta();
  cash.id = cash_session_id_;
  cash.closed_by_employee_id = kEmployee;
  cash.closing_cash_amount = 5000;
  cash.cashier_confirmed = true;
  if (auto closed = Done(corvane_.facade().CloseCashSession(ctx, std::move(cash))); !closed) return closed;
  return CloseShift(ctx);
}

Status Till::CloseShift(const Context& ctx) {
  app::shift::CloseShiftCommand shift;
  shift.meta = Meta();
  shift.id = shift_id_;
  shift.closed_by_employee_id = kEmployee;
  return Done(corvane_.facade().CloseShift(ctx, std::move(shift)));
}

// Takes one order from creation through kitchen and bill to payment. The index alone decides
// table, menu lines, split and refund, so the same index makes the same choices again. Totals rise
// as each step succeeds and are not taken back if a later step fails.
Status Till::Sale(const Context& ctx, int64_t index, const YearSize& size, YearTotals& totals) {
  auto& facade = corvane_.facade();
  app::order::CreateOrderCommand create;
  create.meta = Meta();
  create.table_id = YearTable(index);
  create.guest_count = 2;
  auto order = facade.CreateOrder(ctx, std::move(create));
  if (!order) return std::unexpected(order.error());
  for (int i = 0; i < kLinesPerSale; ++i) {
    // Index 6 starts at the last entry and wraps: 6, 0, 1, 2, 3. The next sale starts one entry
    // further, so the mix shifts from order to order.
    const MenuLine& item = kMenu[(index + i) % kMenu.size()];
    app::order::AddOrderLineCommand line;
    line.meta = Meta();
    line.order_id = order->id;
    line.menu_item_id = item.menu_item_id;
    line.quantity = item.quantity;
    if (item.milk) line.selected_modifiers.push_back({"mg-milk", item.milk, 1});
    if (auto added = Done(facade.AddOrderLine(ctx, std::move(line))); !added) return added;
    ++totals.lines;
  }

  // The kitchen takes each ticket through to the guest.
  kitchen_domain::TicketListQuery fresh{kRestaurant, std::string(kitchen_domain::kTicketStatusNew), "", 100, 0};
  // The query names the restaurant and not the order, so new tickets left by another order are
  // served here too.
  auto tickets = corvane_.repo().ListKitchenTickets(ctx, fresh);
  if (!tickets) return std::unexpected(tickets.error());
  for (const auto& ticket : *tickets) {
    if (auto served = Serve(ctx, ticket, totals); !served) return served;
  }

  app::precheck::IssuePrecheckCommand bill;
  bill.meta = Meta();
  bill.order_id = order->id;
  auto precheck = facade.IssuePrecheck(ctx, std::move(bill));
  if (!precheck) return std::unexpected(precheck.error());
  const bool split = size.split_every > 0 && index % size.split_every == 0;
  // A split bill of 1800 becomes 500 in cash and 1300 by card. One of 400 is all cash, because the
  // minimum caps the cash part at the total; the card part is then 0 and the loop skips it, as it
  // does for a bill that is not split.
  const int64_t cash_part = split ? std::min<int64_t>(500, precheck->total) : precheck->total;
  std::string cash_payment;
  for (auto [method, amount] : {std::pair<const char*, int64_t>{"cash", cash_part},
                                std::pair<const char*, int64_t>{"card", precheck->total - cash_part}}) {
    if (amount <= 0) continue;
    app::check::CapturePaymentCommand pay;
    pay.meta = Meta();
    pay.precheck_id = precheck->id;
    pay.method = method;
    pay.amount = amount;
    pay.currency = "EUR";
    auto paid = facade.CapturePayment(ctx, std::move(pay));
    if (!paid) return std::unexpected(paid.error());
    // Cash comes first in the list, so this keeps the cash payment's id. A later refund of a split
    // bill therefore concerns its cash part only.
    if (cash_payment.empty()) cash_payment = paid->id;
    ++totals.payments;
  }
  ++totals.orders;

  // With refund_every at 50, the sales with index 49, 99, 149 and so on are noted. The refund
  // itself waits for the next call of Refund, which BuildYear makes after opening the following
  // day.
  if (size.refund_every > 0 && index % size.refund_every == size.refund_every - 1) {
    refunds_due_.push_back(cash_payment);
  }
  return {};
}

// Walks one ticket to served from the status it had when it was listed. The ticket is not read
// again between moves, so a status changed elsewhere since then shows up as an error from the
// command.
Status Till::Serve(const Context& ctx, const kitchen_domain::Ticket& ticket, YearTotals& totals) {
  // The actions from each status a ticket can wait in to served; the rest
  // lead nowhere the kitchen is going.
  static const std::map<std::string_view, std::vector<const char*>> kToServed = {
      {kitchen_domain::kTicketStatusNew, {"accept", "start", "ready", "serve"}},
      {kitchen_domain::kTicketStatusAccepted, {"start", "ready", "serve"}},
      {kitchen_domain::kTicketStatusHold, {"start", "ready", "serve"}},
      {kitchen_domain::kTicketStatusRecall, {"start", "ready", "serve"}},
      {kitchen_domain::kTicketStatusInProgress, {"ready", "serve"}},
      {kitchen_domain::kTicketStatusReady, {"serve"}},
  };
  auto actions = kToServed.find(ticket.status);
  // A status without an entry counts as success with nothing done, so one such ticket does not
  // stop the rest of the queue.
  if (actions == kToServed.end()) return {};
  for (const char* action : actions->second) {
    app::kitchen::ChangeTicketStatusCommand move;
    move.meta = Meta();
    move.ticket_id = ticket.id;
    move.action = action;
    if (auto moved = Done(corvane_.facade().ChangeKitchenTicketStatus(ctx, std::move(move))); !moved) return moved;
    ++totals.kitchen_moves;
    // Spreads the moves over time on a fake clock. A till without one, as OpenLive makes, runs on
    // real time and has nothing to advance.
    if (clock_) clock_->Advance(kitchen_step_);
  }
  return {};
}

::platform::Result<int64_t> Till::ServeKitchenBacklog(const Context& ctx, int64_t keep_orders, YearTotals& totals) {
  // The whole live queue, oldest order first.
  kitchen_domain::OrderQueueQuery live{kRestaurant, "", std::numeric_limits<int64_t>::max(), 0, true, true};
  auto tickets = corvane_.repo().ListKitchenOrderQueueTickets(ctx, live);
  if (!tickets) return std::unexpected(tickets.error());
  // The pointers lead into the tickets list, which must stay alive and unchanged until the last
  // batch is served.
  std::map<std::string, std::vector<const kitchen_domain::OrderTicket*>> by_order;
  // The tickets come oldest first, so the orders come in the queue's order.
  std::vector<std::string> queue;
  for (const auto& ticket : *tickets) {
    auto [at, added] = by_order.try_emplace(ticket.order_id);
    // The map sorts by order id, so the queue's own order is kept in this separate list; an order
    // enters it once, with its first ticket.
    if (added) queue.push_back(ticket.order_id);
    at->second.push_back(&ticket);
  }
  // Counts orders, not tickets, and leaves the newest ones waiting: 50 queued with 8 to keep gives
  // 42 to serve. When keep_orders exceeds the queue, the minimum makes this 0 rather than
  // negative.
  const auto served = static_cast<int64_t>(queue.size()) - std::min<int64_t>(keep_orders, queue.size());
  // A batch of orders a transaction, as a kitchen screen's taps would be.
  constexpr int64_t kOrdersPerTx = 20;
  // 42 orders go as transactions of 20, 20 and 2. An error ends the run, but batches committed
  // before it stay served.
  for (int64_t first = 0; first < served; first += kOrdersPerTx) {
    auto st = corvane_.tx().WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
      for (int64_t i = first; i < std::min(served, first + kOrdersPerTx); ++i) {
        for (const auto* ticket : by_order[queue[static_cast<size_t>(i)]]) {
          if (auto done = Serve(tx_ctx, *ticket, totals); !done) return done;
        }
      }
      return {};
    });
    if (!st) return std::unexpected(st.error());
  }
  return served;
}

Status Till::Refund(const Context& ctx, YearTotals& totals) {
  // The list is emptied before the first refund, so no payment is tried twice; after an error the
  // remaining ones are no longer due.
  for (auto& payment : std::exchange(refunds_due_, {})) {
    app::check::RefundPaymentCommand refund;
    refund.meta = Meta();
    refund.payment_id = payment;
    refund.reason = "guest_complaint";
    if (auto refunded = Done(corvane_.facade().RefundPayment(ctx, std::move(refund))); !refunded) return refunded;
    ++totals.refunds;
  }
  return {};
}

// Plays the sender that takes messages out of the outbox: claims a batch, marks it sent in a
// single transaction, and repeats until a claim comes back empty. Marking the whole batch together
// saves a commit for each message, and the total grows only once that commit has succeeded.
Status Till::DeliverOutbox(const Context& ctx, YearTotals& totals) {
  auto& repo = corvane_.repo();
  // Read anew at each use, so stamps follow the fake clock when there is one and the system clock
  // otherwise.
  const auto now = [this] {
    return ::platform::clock::FormatRFC3339(clock_ ? clock_->Now() : ::platform::clock::SystemClock().Now());
  };
  for (;;) {
    auto claimed = repo.ClaimPendingOutbox(ctx, 500, "year-sender", now());
    if (!claimed) return std::unexpected(claimed.error());
    if (claimed->empty()) return {};
    Status st = corvane_.tx().WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
      for (const auto& message : *claimed) {
        if (auto sent = repo.MarkOutboxSent(tx_ctx, message.id, now()); !sent) return sent;
      }
      return {};
    });
    if (!st) return st;
    totals.outbox_sent += static_cast<int64_t>(claimed->size());
  }
}

// Starts a node on an existing directory and leaves it ready to sell: tables added, manager logged
// in, day open. The first failure returns false and leaves in node whatever was already set up.
bool OpenLive(LiveNode& node, const std::filesystem::path& dir, bool routes, const std::string& name) {
  node.corvane = Corvane::Start(dir, {.reuse = true});
  if (!node.corvane) return false;
  std::vector<std::string> tables;
  for (int i = 0; i < 64; ++i) tables.push_back("bench-table-" + std::to_string(i));
  for (int i = 0; i < kYearTables; ++i) tables.push_back(YearTable(i));
  if (!node.corvane->AddTables(tables)) return false;
  // The number 1000 stays clear of those SellAtTerminals hands out, which run from 0 to count - 1,
  // for counts up to 1000.
  node.manager = std::make_unique<Terminal>(node.corvane->port(), 1000);
  if (!node.manager->Login()) return false;
  if (routes && !Corvane::AddPrintRoutes(*node.manager)) return false;
  const Context ctx = Context::Background();
  node.till = std::make_unique<Till>(*node.corvane, nullptr);
  // Comparing with 0 turns Fail's exit code into this function's result: a nonzero code becomes
  // false.
  if (auto in = node.till->Login(ctx); !in) return Fail(name + ": " + in.error().Text()) == 0;
  if (auto open = node.till->OpenDay(ctx); !open) return Fail(name + ": " + open.error().Text()) == 0;
  return true;
}

void SaleFigures::Add(const SaleFigures& run) {
  for (const auto& [name, part] : run.series) series[name].Merge(part);
  sales += run.sales;
  seconds += run.seconds;
  // The rate comes from the summed sales and seconds, not from averaging rates: 100 sales in 10 s
  // and 300 in 20 s give 13.3 a second, where the mean of 10 and 15 would be 12.5.
  sales_per_second = seconds > 0 ? static_cast<double>(sales) / seconds : 0;
}

// Runs one thread per terminal for the given time and merges their figures. Logins come first and
// stay outside the measured time; if one fails, the result is empty and no thread has started.
SaleFigures SellAtTerminals(Corvane& corvane, int count, double seconds) {
  std::vector<std::unique_ptr<Terminal>> terminals;
  for (int i = 0; i < count; ++i) {
    terminals.push_back(std::make_unique<Terminal>(corvane.port(), i));
    if (!terminals.back()->Login()) return {};
  }
  // Sized before the threads start and never resized. Each thread writes only to its own index, so
  // the figures need no lock, and they are read after the joins.
  std::vector<std::array<Series, 5>> per(terminals.size());
  std::vector<int64_t> sales(terminals.size(), 0);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (size_t i = 0; i < terminals.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!stop.load()) {
        const auto began = Clock::now();
        // A failed sale ends its own thread while the others go on; it enters neither the sales
        // count nor the whole-sale series.
        if (!terminals[i]->Sale(per[i][0], per[i][1], per[i][2], per[i][3])) return;
        per[i][4].Add(began);
        ++sales[i];
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  // Taken after the joins, because a thread looks at stop only between sales. Sales still under
  // way at the signal finish and are counted, so the time must include them.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  SaleFigures out;
  const char* names[] = {"order create", "line add", "precheck", "payment", "whole sale"};
  for (size_t i = 0; i < terminals.size(); ++i) {
    for (size_t k = 0; k < per[i].size(); ++k) out.series[names[k]].Merge(per[i][k]);
    out.sales += sales[i];
  }
  out.seconds = elapsed;
  out.sales_per_second = static_cast<double>(out.sales) / elapsed;
  return out;
}

void PrintStorage(::platform::sqlite::Database& db, int64_t sales) {
  const Context ctx = Context::Background();
  (void)db.Exec(ctx, "PRAGMA wal_checkpoint(TRUNCATE)", {});  // a failed checkpoint only counts the WAL out
  int64_t pages = 0, page_size = 0;
  (void)db.QueryRow(ctx, "PRAGMA page_count", {}).Scan(pages);
  (void)db.QueryRow(ctx, "PRAGMA page_size", {}).Scan(page_size);
  // Without sales the divisor is 1, and the per-sale columns then show plain totals.
  const double per_sale = sales > 0 ? static_cast<double>(sales) : 1.0;
  const int64_t file = pages * page_size;
  std::printf("database: %.1f MB, %.0f bytes per sale (%lld sales), %lld-byte pages\n", static_cast<double>(file) / 1e6,
              static_cast<double>(file) / per_sale, static_cast<long long>(sales), static_cast<long long>(page_size));
  // One row per table or index (the aggregate form of dbstat); the schema's
  // own table has no entry of its own in the schema.
  auto rows = db.Query(ctx,
                       "SELECT COALESCE(m.tbl_name, s.name), COALESCE(m.type, 'table'), s.name, s.pgsize, s.payload "
                       "FROM dbstat('main', 1) s LEFT JOIN sqlite_schema m ON m.name = s.name",
                       {});
  if (!rows) {
    std::printf("  (no per-table sizes: %s)\n", rows.error().Text().c_str());
    return;
  }
  struct Part {
    std::string name;
    int64_t bytes = 0, payload = 0;
  };
  // A table with its indexes: bytes and payload cover both, while rows holds the table's own part.
  struct Table {
    std::string name;
    Part rows;
    std::vector<Part> indexes;
    int64_t bytes = 0, payload = 0;
  };
  std::map<std::string, Table> tables;
  while (rows->Next()) {
    std::string table, type;
    Part part;
    if (!rows->Scan(table, type, part.name, part.bytes, part.payload)) break;
    // An index is filed under the table it belongs to. Rows may come in any order, so whichever
    // part of a table arrives first creates the entry.
    Table& t = tables[table];
    t.name = table;
    t.bytes += part.bytes;
    t.payload += part.payload;
    if (type == "index") {
      t.indexes.push_back(std::move(part));
    } else {
      t.rows = std::move(part);
    }
  }
  // The map is ordered by name, so the tables move to a vector that can be sorted by size.
  std::vector<Table> order;
  for (auto& [name, t] : tables) order.push_back(std::move(t));
  std::ranges::sort(order, [](const Table& a, const Table& b) { return a.bytes > b.bytes; });
  const auto line = [&](const std::string& name, int64_t bytes, int64_t payload) {
    std::printf("  %-66s %10.1f %14.0f %14.0f\n", name.c_str(), static_cast<double>(bytes) / 1e6,
                static_cast<double>(bytes) / per_sale, static_cast<double>(payload) / per_sale);
  };
  std::printf("  %-66s %10s %14s %14s\n", "table: its rows, then each index", "MB", "bytes / sale", "payload / sale");
  // Tables below a hundred bytes a sale are summed in one line.
  int64_t rest_bytes = 0, rest_payload = 0, total_bytes = 0, total_payload = 0;
  int rest = 0;
  for (auto& t : order) {
    // Added before the size test, so the tables summed in one line still count towards the totals.
    total_bytes += t.bytes;
    total_payload += t.payload;
    // At 120,000 sales, tables under 12 MB fall below this limit.
    if (static_cast<double>(t.bytes) / per_sale < 100) {
      rest_bytes += t.bytes;
      rest_payload += t.payload;
      ++rest;
      continue;
    }
    line(t.name, t.bytes, t.payload);
    line("  rows", t.rows.bytes, t.rows.payload);
    std::ranges::sort(t.indexes, [](const Part& a, const Part& b) { return a.bytes > b.bytes; });
    for (const auto& index : t.indexes) line("  " + index.name, index.bytes, index.payload);
  }
  if (rest > 0) line(std::to_string(rest) + " smaller tables with their indexes", rest_bytes, rest_payload);
  // Free pages and, with auto-vacuum, its pointer-map pages: in the file, in
  // no table.
  line("free and pointer-map pages", file - total_bytes, 0);
  // The bytes are the whole file, so the lines for tables, small tables and free pages add up to
  // it.
  line("total", file, total_payload);
}

::platform::Result<YearTotals> BuildYear(Corvane& corvane, ::platform::clock::FakeClock& clock, const YearSize& size,
                                         const std::function<void(const YearTotals&)>& progress) {
  const Context ctx = Context::Background();
  std::vector<std::string> tables;
  for (int i = 0; i < kYearTables; ++i) tables.push_back(YearTable(i));
  if (!corvane.AddTables(tables)) return ::platform::Fail("year: tables not added");
  Terminal manager(corvane.port(), 0);
  if (!manager.Login() || !Corvane::AddPrintRoutes(manager)) return ::platform::Fail("year: no print routes");

  YearTotals totals;
  Till till(corvane, &clock);
  const auto first_day = std::chrono::floor<std::chrono::days>(clock.Now());
  int64_t sold = 0;
  for (int day = 0; day < size.days && sold < size.orders; ++day) {
    // Doors open at eight; the day's sales spread over twelve hours.
    clock.Set(::platform::clock::TimePoint(first_day + std::chrono::days(day) + std::chrono::hours(8)));
    // Shares what is left over the days left: 10 orders in 3 days become 3, 3 and 4. The last day
    // divides by 1 and takes the remainder, so the total comes out exact.
    const int64_t today = (size.orders - sold) / (size.days - day);
    const auto step = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::hours(12)) /
                      std::max<int64_t>(today, 1);
    if (auto in = till.Login(ctx); !in) return std::unexpected(in.error());
    if (auto open = till.OpenDay(ctx); !open) return std::unexpected(open.error());
    // Runs before the day's own sales, so it finds the payments noted the day before. Those noted
    // on the last day stay without a refund.
    if (auto refunded = till.Refund(ctx, totals); !refunded) return std::unexpected(refunded.error());
    // Each sale has its slot of the twelve hours, and its kitchen moves fit
    // inside it: the next sale starts at its own slot, never before the
    // last move (so the day ends at eight in the evening, as a till's does).
    const auto opens = clock.Now();
    // With 328 sales a day a slot is about 131.7 s and a move 6.3 s, so the 20 moves of a sale
    // take about 125 s. Dividing by one more than the moves leaves that gap; it counts on one
    // ticket per line.
    till.SetKitchenStep(step / (kMovesPerSale + 1));
    for (int64_t done = 0; done < today;) {
      // Values of sales_per_tx below 1 count as 1, and the day's last batch shrinks to what
      // remains.
      const int64_t batch = std::min<int64_t>(std::max(size.sales_per_tx, 1), today - done);
      Status st = corvane.tx().WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
        for (int64_t i = 0; i < batch; ++i) {
          // Set from the opening time, not from the last sale, so the kitchen's advances never
          // pile up. The first sale falls one step after opening and the last about twelve hours
          // after it.
          clock.Set(opens + step * (done + i + 1));
          // The index runs on across days, so the patterns of tables, menu lines, splits and
          // refunds do not restart each morning.
          if (auto sale = till.Sale(tx_ctx, sold + done + i, size, totals); !sale) return sale;
        }
        return {};
      });
      if (!st) return std::unexpected(st.error());
      done += batch;
    }
    sold += today;
    clock.Advance(std::chrono::minutes(30));
    if (auto closed = till.CloseDay(ctx); !closed) return std::unexpected(closed.error());
    // Delivered after closing, while the clock still shows this evening, so the next day starts
    // with what was pending already sent.
    if (auto sent = till.DeliverOutbox(ctx, totals); !sent) return std::unexpected(sent.error());
    totals.days = day + 1;
    if (progress) progress(totals);
  }
  return totals;
}

}  // namespace bench
