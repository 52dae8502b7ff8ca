/*
 * Drives payment capture against a SQLite repository, with fakes for ids, clocks, ticket issue,
 * print queueing and sleeping. The fixture seeds one locked order with an issued precheck of 1000
 * minor units; tests pay against it and then query the tables and the outbox, so they see what was
 * committed as well as what was answered. Two clocks are kept apart: one dates the business
 * records, the other moves only when the fake sleeper is called, which makes poll counts exact.
 * Table-driven cases cover refusals and the confirmation wait, and the last test checks the event
 * builder without a database.
 */
#include "tarvos/internal/pos/app/check/capture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock/fake_clock.h"
#include "platform/clock/rfc3339.h"
#include "platform/idgen/fake_generator.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"
#include "tarvos/internal/pos/infra/sqlite/testing/repository_fixture.h"

namespace tarvos::pos::app::check {
namespace {

namespace domain = ::tarvos::pos::domain;
namespace clock = ::platform::clock;
using ::tarvos::pos::app::print::PrintInput;
using ::tarvos::pos::app::ticket::IssueInput;
using ::tarvos::pos::domain::ticket::TicketUnit;

// The SQL quotes are part of the value, so it can be joined straight into a statement. kRefusals
// also uses it while it is being initialised, so this definition has to stay above that table.
const std::string kT = "'2025-06-30T08:00:00Z'";
// Noon in Moscow's afternoon: the business date is the same day.
const clock::TimePoint kPaidAt = *clock::ParseRFC3339("2025-06-30T12:00:00.5Z");

// Two lines: soup x3 with one named modifier, tea x1.
const std::string kPrecheckSnapshot =
    R"({"document_type":"precheck","precheck_id":"P1","lines":[)"
    R"({"order_line_id":"L1","catalog_item_id":"soup","quantity":3,"modifiers":[)"
    R"({"modifier_group_id":"G1","modifier_option_id":"M1","name":"Cream","quantity":2,"unit_price_minor":50}]},)"
    R"({"order_line_id":"L2","catalog_item_id":"tea","quantity":1,"modifiers":null}]})";

// Answers two units whose ids are not in alphabetical order, so a test can tell whether the
// issuer's order reaches the print queue unsorted.
class FakeTickets final : public TicketIssuer {
 public:
  Result<std::vector<TicketUnit>> IssueForClosedCheck(const Context&, const IssueInput& input) override {
    calls.push_back(input);
    // The input is recorded before the failure, so calls counts attempts and not successes.
    if (fail) return std::unexpected(domain::Errorf(domain::ErrInvariantViolation, "ticket numbers exhausted"));
    std::vector<TicketUnit> units(2);
    units[0].id = "tk-b";
    units[1].id = "tk-a";
    return units;
  }
  bool fail = false;
  std::vector<IssueInput> calls;
};

// Records its input; may also store a pending check job through the
// caller's transaction, as the real queue does.
class FakePrints final : public ClosedCheckPrintEnqueuer {
 public:
  // Takes a reference to the pointer, because the fixture builds this object while the pointer is
  // still null and SetUp fills it in later. A copy of the pointer would stay null.
  explicit FakePrints(::tarvos::pos::ports::PrintQueueRepository*& queue) : queue_(queue) {}
  ::platform::Status EnqueueForClosedCheck(const Context& ctx, const PrintInput& input) override {
    calls.push_back(input);
    // With nothing stored, a closing payment finds no target in flight and answers without
    // sleeping.
    if (!store_pending_target) return {};
    domain::receipt::PrintJob job;
    // Job and target ids derive from the check id, so jobs of different checks do not collide.
    job.id = "job-" + input.check_id;
    job.restaurant_id = input.restaurant_id;
    job.document_type = "check_nonfiscal";
    job.source_kind = "check";
    job.source_id = input.check_id;
    job.status = "pending";
    job.max_attempts = 3;
    job.printer_class = "generic";
    job.created_at = job.updated_at = input.now;
    domain::receipt::PrintJobTarget target;
    target.id = "tg-" + input.check_id;
    target.print_job_id = job.id;
    target.restaurant_id = input.restaurant_id;
    target.printer_id = "printer-1";
    target.scope_type = "sales_point";
    target.status = "pending";
    target.max_attempts = 3;
    target.is_required = true;
    target.created_at = target.updated_at = input.now;
    return queue_->EnqueuePrintJobWithTargets(ctx, job, {target});
  }
  bool store_pending_target = false;
  std::vector<PrintInput> calls;

 private:
  ::tarvos::pos::ports::PrintQueueRepository*& queue_;
};

// Moves the wait's clock instead of sleeping; on_sleep sees the sleep count.
class FakeSleeper final : public PollSleeper {
 public:
  explicit FakeSleeper(clock::FakeClock& c) : clock_(c) {}
  // The context is ignored: only cancel_at makes a sleep report an ended context. A test that
  // cancels a real context must therefore set cancel_at too.
  bool Sleep(const Context&, std::chrono::nanoseconds d) override {
    ++sleeps;
    // The clock moves before the hook runs, so the hook acts at the time the next poll will see.
    clock_.Advance(d);
    if (on_sleep) on_sleep(sleeps);
    return sleeps != cancel_at;
  }
  int sleeps = 0;
  // Sleeps are counted from 1, so -1 never matches and no sleep is cut short.
  int cancel_at = -1;
  std::function<void(int)> on_sleep;

 private:
  clock::FakeClock& clock_;
};

// Each test gets a new fixture object with its own seeded data, so tests may change or close O1
// and P1 freely.
class PaymentCaptureTest : public ::tarvos::pos::infra::sqlite::testing::RepositoryFixture {
 protected:
  void SetUp() override {
    // The base must run first: it provides repo_, which the next line and MakeService use.
    RepositoryFixture::SetUp();
    queue_ = repo_.get();
    clock_.Set(kPaidAt);
    // Years away from the business clock, so a deadline taken from one clock and compared with the
    // other would change the sleep counts: 2025 plus 3 s is already past in 2030, giving no sleeps
    // where 31 are expected.
    wait_clock_.Set(*clock::ParseRFC3339("2030-01-01T00:00:00Z"));
    service_ = MakeService(std::chrono::seconds(3));

    // R1's time zone is not UTC, so the tests can recognise it when it is handed to the ticket
    // issuer. R2 exists for an operator who must not see R1's checks.
    Exec("INSERT INTO restaurants (id, name, timezone, currency, active, created_at, updated_at) VALUES "
         "('R1', 'One', 'Europe/Moscow', 'RUB', 1, " + kT + ", " + kT + "), "
         "('R2', 'Two', 'UTC', 'RUB', 1, " + kT + ", " + kT + ")");
    Exec("INSERT INTO currencies (currency_alpha_code, currency_code, minor_unit_digits) VALUES ('RUB', '643', 2)");
    // The cashier may take cash and "other" but not cards; the senior may take cash and cards but
    // not "other". The refusal cases depend on these gaps, so adding a permission here can make
    // them pass for the wrong reason or fail.
    Exec("INSERT INTO roles (id, name, permissions_json, active, created_at, updated_at) VALUES "
         "('cashier', 'Cashier', '{\"pos.payment.cash\":true,\"pos.payment.other\":true,\"pos.check.view\":true}', 1, " +
         kT + ", " + kT + "), ('senior', 'Senior', '{\"pos.payment.cash\":true,\"pos.payment.card.manual\":true,"
         "\"pos.check.view\":true}', 1, " + kT + ", " + kT + ")");
    Exec("INSERT INTO employees (id, restaurant_id, role_id, name, active, created_at, updated_at) VALUES "
         "('anna', 'R1', 'cashier', 'Anna', 1, " + kT + ", " + kT + "), "
         "('petr', 'R1', 'senior', 'Petr', 1, " + kT + ", " + kT + "), "
         "('boris', 'R2', 'senior', 'Boris', 1, " + kT + ", " + kT + ")");
    // Session ids are "s-" plus the employee id, and device ids go with the restaurant, because
    // Meta builds them by the same rule. Change both together.
    Exec("INSERT INTO auth_sessions (id, restaurant_id, device_id, node_device_id, client_device_id, employee_id, "
         "status, started_at, last_seen_at, created_at, updated_at) VALUES "
         "('s-anna', 'R1', 'N1', 'N1', 'pos-1', 'anna', 'active', " + kT + ", " + kT + ", " + kT + ", " + kT + "), "
         "('s-petr', 'R1', 'N1', 'N1', 'pos-1', 'petr', 'active', " + kT + ", " + kT + ", " + kT + ", " + kT + "), "
         "('s-boris', 'R2', 'N2', 'N2', 'pos-2', 'boris', 'active', " + kT + ", " + kT + ", " + kT + ", " + kT + ")");
    Exec("INSERT INTO shifts (id, restaurant_id, device_id, opened_by_employee_id, status, business_date_local, "
         "opened_at, created_at, updated_at) VALUES ('SH1', 'R1', 'N1', 'anna', 'open', '2025-06-30', " + kT + ", " +
         kT + ", " + kT + ")");
    // CS1 and SP1 are expected again in the stored payment, the ticket input and the print input.
    // The shift and the cash session carry the same business date as the payment clock.
    Exec("INSERT INTO cash_sessions (id, edge_cash_session_id, restaurant_id, device_id, sales_point_id, shift_id, "
         "opened_by_employee_id, status, business_date_local, opened_at, created_at, updated_at) VALUES "
         "('CS1', 'E-CS1', 'R1', 'N1', 'SP1', 'SH1', 'anna', 'open', '2025-06-30', " + kT + ", " + kT + ", " + kT +
         ")");
    // The order starts as locked, which is the status a rolled-back closing payment must leave
    // behind.
    Exec("INSERT INTO orders (id, edge_order_id, restaurant_id, device_id, shift_id, status, table_id, table_name, "
         "opened_at, created_at, updated_at) VALUES ('O1', 'E-O1', 'R1', 'N1', 'SH1', 'locked', 'T1', 'Table 1', " +
         kT + ", " + kT + ", " + kT + ")");
    // These rows agree with the lines in kPrecheckSnapshot, but the CheckClosed event takes its
    // items from the snapshot and not from this table.
    Exec("INSERT INTO order_lines (id, order_id, menu_item_id, catalog_item_id, name, quantity, currency_code, "
         "status, created_at, updated_at) VALUES "
         "('L1', 'O1', 'menu-soup', 'soup', 'Soup', 3, 'RUB', 'active', " + kT + ", " + kT + "), "
         "('L2', 'O1', 'menu-tea', 'tea', 'Tea', 1, 'RUB', 'active', " + kT + ", " + kT + ")");
    // Nothing is paid yet and 1000 remains, so 600 plus 400 closes the precheck and 1000 closes it
    // at once. The snapshot is pasted between SQL quotes and must not contain a single quote
    // itself.
    Exec("INSERT INTO prechecks (id, order_id, status, version, currency_code, subtotal, total, paid_total, "
         "remaining_total, snapshot, created_at, issued_at) VALUES ('P1', 'O1', 'issued', 1, 'RUB', 1000, 1000, 0, "
         "1000, '" + kPrecheckSnapshot + "', " + kT + ", " + kT + ")");
  }

  std::unique_ptr<PaymentCapture> MakeService(std::chrono::nanoseconds wait) {
    // One repository object stands behind all the ports, so a write through one port is visible
    // through the others.
    CapturePorts ports{*repo_, *repo_, *repo_, *repo_, *repo_, *repo_, *repo_, *repo_, *repo_, *repo_, *repo_};
    // The wait clock must be the one the sleeper moves. With any other, time would stand still
    // between polls and a printer that never answers would keep the test running forever.
    return std::make_unique<PaymentCapture>(ports, *tx_, ids_, clock_, &tickets_, &prints_,
                                            CaptureOptions{wait, &wait_clock_, &sleeper_});
  }

  shared::CommandMeta Meta(const std::string& who) {
    shared::CommandMeta meta;
    // Each call uses up a number, even if the command is later refused, so the third command of a
    // test is "cmd-3". Two calls never share an id, which keeps them clear of the duplicate check.
    meta.command_id = "cmd-" + std::to_string(++commands_);
    meta.node_device_id = who == "boris" ? "N2" : "N1";
    meta.client_device_id = who == "boris" ? "pos-2" : "pos-1";
    meta.actor_employee_id = who;
    meta.session_id = "s-" + who;
    meta.origin = "edge_device";
    return meta;
  }

  // Sending the returned object twice repeats its command id and so counts as a replay; calling
  // Pay again makes a new payment.
  CapturePaymentCommand Pay(const std::string& who, const std::string& method, int64_t amount,
                            const std::string& currency = "RUB") {
    CapturePaymentCommand command;
    command.meta = Meta(who);
    command.precheck_id = "P1";
    command.method = method;
    command.amount = amount;
    command.currency = currency;
    return command;
  }

  int64_t Count(const std::string& sql) {
    // Starts at -1 so that a failed read cannot pass for a count of zero.
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRow(ctx_, sql, {}).Scan(n));
    return n;
  }
  std::string Text(const std::string& sql) {
    std::string out;
    EXPECT_TRUE(db_->QueryRow(ctx_, sql, {}).Scan(out)) << sql;
    return out;
  }
  std::vector<std::string> OutboxTypes() {
    std::vector<std::string> out;
    auto rows = db_->Query(ctx_, "SELECT command_type FROM pos_sync_outbox ORDER BY sequence_no", {});
    EXPECT_TRUE(rows);
    // EXPECT only records the failure and goes on, so this return keeps the loop from using a
    // missing result.
    if (!rows) return out;
    while (rows->Next()) {
      std::string type;
      EXPECT_TRUE(rows->Scan(type));
      out.push_back(type);
    }
    return out;
  }
  // The event's data as the outbox stores it.
  nlohmann::json EventData(const std::string& event_type) {
    // Meant for event types written once: with several rows of a type, LIMIT 1 without an order
    // does not fix which one is read.
    auto envelope = nlohmann::json::parse(
        Text("SELECT payload_json FROM pos_sync_outbox WHERE command_type = '" + event_type + "' LIMIT 1"));
    return envelope["payload"]["data"];
  }
  // A stored check C9 of O1 with one target per given status.
  void AddCheckWithTargets(const std::vector<std::string>& statuses) {
    // Stored directly, without a payment, so the wait and the operator's read can be tested alone.
    // O1 stays locked, and print_confirmed_at is not set until a test sets it.
    Exec("INSERT INTO checks (id, order_id, business_date_local, closed_at, cash_session_id, created_at, updated_at) "
         "VALUES ('C9', 'O1', '2025-06-30', " + kT + ", 'CS1', " + kT + ", " + kT + ")");
    Exec("INSERT INTO print_jobs (id, restaurant_id, document_type, source_kind, source_id, max_attempts, created_at, "
         "updated_at) VALUES ('J9', 'R1', 'check_nonfiscal', 'check', 'C9', 3, " + kT + ", " + kT + ")");
    // Each status gets its own target and printer: {"pending", "succeeded"} gives T0 on printer-0
    // and T1 on printer-1, both under job J9.
    for (size_t i = 0; i < statuses.size(); ++i) {
      Exec("INSERT INTO print_job_targets (id, print_job_id, restaurant_id, printer_id, scope_type, status, "
           "created_at, updated_at) VALUES ('T" + std::to_string(i) + "', 'J9', 'R1', 'printer-" +
           std::to_string(i) + "', 'sales_point', '" + statuses[i] + "', " + kT + ", " + kT + ")");
    }
  }

  ::tarvos::pos::ports::PrintQueueRepository* queue_ = nullptr;
  clock::FakeClock clock_;
  clock::FakeClock wait_clock_;
  ::platform::idgen::SequenceGenerator ids_{"id-"};
  FakeTickets tickets_;
  FakePrints prints_{queue_};
  FakeSleeper sleeper_{wait_clock_};
  // The service keeps references and pointers to the clocks and fakes above. Being declared after
  // them, it is destroyed before them.
  std::unique_ptr<PaymentCapture> service_;
  int commands_ = 0;
};

TEST_F(PaymentCaptureTest, SplitPaymentClosesTheOrderWithItsCheck) {
  // Lower case is normalised; a partial payment neither closes nor waits.
  auto cash = service_->CapturePayment(ctx_, Pay("petr", "cash", 600, "rub"));
  ASSERT_TRUE(cash) << cash.error().Text();
  EXPECT_EQ(cash->currency, "RUB");
  EXPECT_EQ(cash->status, "captured");
  EXPECT_EQ(cash->cash_session_id, "CS1");
  EXPECT_EQ(cash->shift_id, "SH1");
  EXPECT_EQ(cash->business_date_local, "2025-06-30");
  EXPECT_FALSE(cash->print_confirmation);
  EXPECT_TRUE(prints_.calls.empty());
  // Packs two columns into one number so that one query checks both: 600 paid and 400 remaining
  // give 6000400. This works while the remainder is below 10000.
  EXPECT_EQ(Count("SELECT paid_total * 10000 + remaining_total FROM prechecks WHERE id = 'P1'"), 600 * 10000 + 400);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM payment_attempts WHERE payment_id = '" + cash->id + "' AND attempt_no = 1"),
            1);

  // One minor unit more than the 400 that remain. The payment is refused whole and not cut down to
  // fit, and the count below shows that only the first one is stored.
  auto over = service_->CapturePayment(ctx_, Pay("petr", "cash", 401));
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().Is(domain::ErrInvariantViolation)) << over.error().Text();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM payments"), 1);

  // Sets the closing payment one second apart from the first, so the snapshot's captured_at of
  // 12:00:00.5 and closed_at of 12:00:01.5 cannot be mixed up unnoticed.
  clock_.Advance(std::chrono::seconds(1));
  auto card = service_->CapturePayment(ctx_, Pay("petr", "card", 400));
  ASSERT_TRUE(card) << card.error().Text();
  ASSERT_TRUE(card->print_confirmation);
  EXPECT_FALSE(card->print_confirmation->confirmed);
  EXPECT_TRUE(card->print_confirmation->targets.empty());
  EXPECT_EQ(sleeper_.sleeps, 0);  // nothing in flight: answered at once

  auto check = repo_->GetCheckByOrder(ctx_, "O1");
  ASSERT_TRUE(check) << check.error().Text();
  EXPECT_EQ(card->print_confirmation->check_id, check->id);
  EXPECT_EQ(check->paid_total, 1000);
  EXPECT_EQ(check->remaining_total, 0);
  EXPECT_EQ(check->cash_shift_sequence, 1);
  EXPECT_EQ(check->status, "paid");
  auto snapshot = nlohmann::json::parse(check->snapshot.text);
  ASSERT_EQ(snapshot["payments"].size(), 2u);
  EXPECT_EQ(snapshot["payments"][0]["method"], "cash");
  EXPECT_EQ(snapshot["payments"][0]["amount"], 600);
  EXPECT_EQ(snapshot["payments"][0]["captured_at"], "2025-06-30T12:00:00.5Z");
  EXPECT_EQ(snapshot["payments"][1]["method"], "card");
  EXPECT_EQ(snapshot["payments"][1]["amount"], 400);
  EXPECT_EQ(snapshot["closed_at"], "2025-06-30T12:00:01.5Z");
  EXPECT_EQ(snapshot["table_name"], "Table 1");
  // Compared as parsed JSON, which proves that the precheck is embedded as an object and leaves
  // spacing and key order out of it.
  EXPECT_EQ(snapshot["precheck_snapshot"], nlohmann::json::parse(kPrecheckSnapshot));

  // The first entry belongs to the partial payment and the other four to the closing one, in the
  // order they were queued. The refused 401 left nothing behind.
  EXPECT_EQ(OutboxTypes(), (std::vector<std::string>{"PaymentCaptured", "PaymentCaptured", "CheckCreated",
                                                      "CheckClosed", "OrderClosed"}));
  EXPECT_EQ(Text("SELECT status FROM orders WHERE id = 'O1'"), "closed");
  EXPECT_EQ(Text("SELECT status FROM prechecks WHERE id = 'P1'"), "closed");
  auto closed = EventData("CheckClosed");
  ASSERT_EQ(closed["items"].size(), 2u);
  EXPECT_EQ(closed["items"][0]["quantity"], "3.000");
  EXPECT_EQ(closed["items"][0]["modifiers"][0]["quantity"], "2.000");
  // Tea has "modifiers": null in the snapshot, which reads as an empty list and is then left out
  // of the event.
  EXPECT_FALSE(closed["items"][1].contains("modifiers"));

  // Exactly one call after two stored payments: the partial payment issues no tickets.
  ASSERT_EQ(tickets_.calls.size(), 1u);
  EXPECT_EQ(tickets_.calls[0].check_id, check->id);
  EXPECT_EQ(tickets_.calls[0].timezone, "Europe/Moscow");
  EXPECT_EQ(tickets_.calls[0].cash_session_id, "CS1");
  ASSERT_EQ(prints_.calls.size(), 1u);
  const PrintInput& queued = prints_.calls[0];
  EXPECT_EQ(queued.check_id, check->id);
  EXPECT_EQ(queued.precheck_id, "P1");
  EXPECT_EQ(queued.sales_point_id, "SP1");
  EXPECT_EQ(queued.ticket_ids, (std::vector<std::string>{"tk-b", "tk-a"}));  // the issuer's order
  // The 600 was cmd-1, the refused 401 used up cmd-2, and the card payment that closed the order
  // is cmd-3.
  EXPECT_EQ(queued.meta.command_id, "cmd-3");

  // The precheck is closed with nothing remaining, so even one minor unit is refused.
  auto after = service_->CapturePayment(ctx_, Pay("petr", "cash", 1));
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().Is(domain::ErrInvariantViolation)) << after.error().Text();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM payments"), 2);
}

// One payment that must fail. Both the sentinel and part of the text are given, because many cases
// share a sentinel and the text shows which rule refused.
struct RefusalCase {
  std::string name;
  std::string setup;  // SQL run first, or empty
  std::string who;
  std::string method;
  int64_t amount;
  std::string currency;
  const ::platform::Sentinel* kind;
  std::string text;  // a part of the error text
};

// Ends at VALUES, so a case appends its own row: id, restaurant, code, kind, enabled,
// requires_provider, then the two times.
const std::string kMethodInsert =
    "INSERT INTO payment_methods (id, restaurant_id, code, kind, enabled, requires_provider, created_at, "
    "updated_at) VALUES ";

// Anna lacks the card permission, so the refused "voucher", a method of kind card, shows that the
// kind decides and not the code. She does hold the permission for "other", which rules out a
// missing permission as the reason "bonus" and "sbp" fail. The remaining rows use petr, who may
// take both cash and cards.
const std::vector<RefusalCase> kRefusals = {
    {"unknown method", "", "petr", "bitcoin", 100, "RUB", &domain::ErrInvalidOperation, "unsupported payment method"},
    {"built-in codes are exact", "", "petr", "Cash", 100, "RUB", &domain::ErrInvalidOperation,
     "unsupported payment method"},
    {"blank method", "", "petr", "  ", 100, "RUB", &domain::ErrInvalidOperation, "unsupported payment method"},
    {"card without its permission", "", "anna", "card", 100, "RUB", &domain::ErrForbidden,
     "permission pos.payment.card.manual is required"},
    {"master-data card kind", kMethodInsert + "('pm1', 'R1', 'voucher', 'card', 1, 0, " + kT + ", " + kT + ")",
     "anna", "voucher", 100, "RUB", &domain::ErrForbidden, "permission pos.payment.card.manual is required"},
    {"disabled method", kMethodInsert + "('pm2', 'R1', 'bonus', 'other', 0, 0, " + kT + ", " + kT + ")", "anna",
     "bonus", 100, "RUB", &domain::ErrInvariantViolation, "payment method is disabled"},
    {"method needs a processor", kMethodInsert + "('pm3', 'R1', 'sbp', 'other', 1, 1, " + kT + ", " + kT + ")",
     "anna", "sbp", 100, "RUB", &domain::ErrInvariantViolation, "payment method requires payment processor"},
    {"another currency", "", "petr", "cash", 100, "USD", &domain::ErrInvariantViolation,
     "payment currency does not match precheck currency"},
    {"unknown currency", "", "petr", "cash", 100, "XYZ", &domain::ErrInvalidOperation,
     "unsupported currency code \"XYZ\""},
    {"no open cash session", "UPDATE cash_sessions SET status = 'closed'", "petr", "cash", 100, "RUB",
     &domain::ErrInvariantViolation, "оплата требует открытую кассовую смену"},
    {"cash session of another restaurant", "UPDATE cash_sessions SET restaurant_id = 'R2'", "petr", "cash", 100,
     "RUB", &domain::ErrInvariantViolation, "кассовая смена оплаты не совпадает с рестораном заказа"},
    {"zero amount", "", "petr", "cash", 0, "RUB", &domain::ErrInvalidOperation,
     "precheck_id, positive amount and currency are required"},
    {"negative amount", "", "petr", "cash", -5, "RUB", &domain::ErrInvalidOperation,
     "precheck_id, positive amount and currency are required"},
    {"order of another device", "UPDATE orders SET device_id = 'N7'", "petr", "cash", 100, "RUB",
     &domain::ErrInvariantViolation, "payment device does not match order device"},
};

// A case prints as its name in test listings, not as raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// GoogleTest accepts only letters, digits and underscores in these names, so "built-in codes are
// exact" becomes "built_in_codes_are_exact". Case names within a table must still differ after
// this replacement.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  // The cast matters because isalnum is undefined for negative values, which a plain char can hold
  // for bytes outside ASCII.
  for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

// Inherits the whole fixture, so each row of the table runs on newly seeded data and its setup SQL
// cannot affect the next row.
class CaptureRefusalTest : public PaymentCaptureTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CaptureRefusalTest, WritesNothing) {
  const RefusalCase& c = GetParam();
  if (!c.setup.empty()) Exec(c.setup);
  auto paid = service_->CapturePayment(ctx_, Pay(c.who, c.method, c.amount, c.currency));
  ASSERT_FALSE(paid);
  EXPECT_TRUE(paid.error().Is(*c.kind)) << paid.error().Text();
  EXPECT_NE(paid.error().Text().find(c.text), std::string::npos) << paid.error().Text();
  // Payments, outbox and the precheck's paid total are checked separately, because a refusal that
  // came too late could leave any one of them changed.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM payments"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM pos_sync_outbox"), 0);
  EXPECT_EQ(Count("SELECT paid_total FROM prechecks WHERE id = 'P1'"), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureRefusalTest, ::testing::ValuesIn(kRefusals), CaseName<RefusalCase>);

// The same card payment by anna is refused when it comes from the device. With the origin
// cloud_sync it passes, even though the actor and the session are cleared. At 100 of 1000 it does
// not close the order, so no wait takes part.
TEST_F(PaymentCaptureTest, SyncedCommandSkipsTheMethodPermission) {
  auto command = Pay("anna", "card", 100);
  command.meta.origin = "cloud_sync";
  command.meta.actor_employee_id.clear();
  command.meta.session_id.clear();
  auto paid = service_->CapturePayment(ctx_, command);
  ASSERT_TRUE(paid) << paid.error().Text();
  EXPECT_EQ(paid->method, "card");
}

TEST_F(PaymentCaptureTest, FailedTicketIssueUndoesTheWholePayment) {
  tickets_.fail = true;
  // Pays the full 1000, because tickets are issued only by the payment that closes the order.
  auto paid = service_->CapturePayment(ctx_, Pay("petr", "cash", 1000));
  ASSERT_FALSE(paid);
  EXPECT_NE(paid.error().Text().find("ticket numbers exhausted"), std::string::npos);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM payments"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM checks"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM pos_sync_outbox"), 0);
  EXPECT_EQ(Text("SELECT status FROM orders WHERE id = 'O1'"), "locked");
  // Tickets are issued before prints are queued, since the print input carries the ticket ids. A
  // failed issue therefore never reaches the print queue.
  EXPECT_TRUE(prints_.calls.empty());
}

// The precheck is still issued with 1000 remaining, so the amount is acceptable and the refusal
// comes from C0 alone. The payment is undone with it.
TEST_F(PaymentCaptureTest, ClosingPaymentOnOrderWithCheckIsRefused) {
  Exec("INSERT INTO checks (id, order_id, business_date_local, closed_at, created_at, updated_at) VALUES "
       "('C0', 'O1', '2025-06-30', " + kT + ", " + kT + ", " + kT + ")");
  auto paid = service_->CapturePayment(ctx_, Pay("petr", "cash", 1000));
  ASSERT_FALSE(paid);
  EXPECT_NE(paid.error().Text().find("order already has final check"), std::string::npos);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM payments"), 0);
}

// A failing wait after commit must not turn a stored sale into an error.
TEST_F(PaymentCaptureTest, EndedWaitStillAnswersTheCommittedPayment) {
  // Without a pending target the wait would end at its first read, no sleep would happen and
  // cancel_at would never take effect.
  prints_.store_pending_target = true;
  sleeper_.cancel_at = 1;
  // Kept in a variable so that the very same command id can be sent again below.
  auto command = Pay("petr", "cash", 1000);
  auto paid = service_->CapturePayment(ctx_, command);
  ASSERT_TRUE(paid) << paid.error().Text();
  EXPECT_FALSE(paid->print_confirmation);
  EXPECT_EQ(sleeper_.sleeps, 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM checks"), 1);

  // A caller who got no confirmation and repeats the command cannot pay twice: the stored command
  // id makes the repeat a duplicate.
  auto again = service_->CapturePayment(ctx_, command);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(domain::ErrDuplicateCommand)) << again.error().Text();
}

// settle_after counts sleeps from 1, so 0 together with an empty settle_sql means that nothing
// changes during the wait.
struct WaitCase {
  std::string name;
  std::vector<std::string> statuses;
  std::chrono::nanoseconds wait;
  std::string settle_sql;  // run at the settle_after-th sleep
  int settle_after;
  int want_sleeps;
  bool want_confirmed;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

// With 100 ms per sleep, 30 sleeps reach exactly 3 s, which is not yet past the deadline; the 31st
// brings 3.1 s and ends the wait. A target that fails at the 4th sleep is no longer in flight, so
// the next read ends it unconfirmed. Confirmation follows the check's print_confirmed_at and not
// the targets: the "check confirmed" case ends as confirmed while its target is still pending.
const std::vector<WaitCase> kWaits = {
    // 3 s of 100 ms polls, then the first poll past the deadline answers.
    {"printer never answers", {"pending", "succeeded"}, std::chrono::seconds(3), "", 0, 31, false},
    {"target fails", {"processing"}, std::chrono::seconds(3), "UPDATE print_job_targets SET status = 'failed'", 4, 4,
     false},
    {"check confirmed", {"pending"}, std::chrono::seconds(3),
     "UPDATE checks SET print_confirmed_at = '2025-06-30T08:00:05Z'", 2, 2, true},
    {"no wait reads once", {"pending"}, std::chrono::nanoseconds(0), "", 0, 0, false},
    {"nothing in flight", {"succeeded", "failed"}, std::chrono::seconds(3), "", 0, 0, false},
};

class ConfirmationWaitTest : public PaymentCaptureTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(ConfirmationWaitTest, PollsUntilSettledOrPastTheDeadline) {
  const WaitCase& c = GetParam();
  AddCheckWithTargets(c.statuses);
  // The change is made inside a sleep, between two polls, so the read that follows is the first to
  // see it. That is why want_sleeps equals settle_after in the cases that settle.
  sleeper_.on_sleep = [&](int n) {
    if (n == c.settle_after && !c.settle_sql.empty()) Exec(c.settle_sql);
  };
  auto confirmation = service_->WaitForPrintConfirmation(ctx_, "C9", c.wait);
  // Running out of time is not an error: the wait answers with the last state it read, confirmed
  // or not.
  ASSERT_TRUE(confirmation) << confirmation.error().Text();
  EXPECT_EQ(sleeper_.sleeps, c.want_sleeps);
  EXPECT_EQ(confirmation->confirmed, c.want_confirmed);
  // Targets of every status are listed, not just those still in flight.
  EXPECT_EQ(confirmation->targets.size(), c.statuses.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfirmationWaitTest, ::testing::ValuesIn(kWaits), CaseName<WaitCase>);

TEST_F(PaymentCaptureTest, CancelledWaitEndsWithTheContextError) {
  AddCheckWithTargets({"pending"});
  auto [cancellable, cancel] = ::platform::Context::WithCancel(ctx_);
  // The cancel happens during the first sleep, and cancel_at makes that sleep report it as the
  // real sleeper would. Both settings are needed, since the fake does not look at the context.
  sleeper_.on_sleep = [&](int) { cancel(); };
  sleeper_.cancel_at = 1;
  auto confirmation = service_->WaitForPrintConfirmation(cancellable, "C9", std::chrono::seconds(3));
  ASSERT_FALSE(confirmation);
  // Called directly, the wait passes the context's error on. CapturePayment drops it instead,
  // because its payment is already committed.
  EXPECT_TRUE(confirmation.error().Is(::platform::kCanceled)) << confirmation.error().Text();
}

TEST_F(PaymentCaptureTest, OperatorReadsConfirmationOfOwnRestaurantOnly) {
  AddCheckWithTargets({"succeeded"});
  Exec("UPDATE checks SET print_confirmed_at = '2025-06-30T08:00:05Z' WHERE id = 'C9'");

  // The blanks around the id show that it is trimmed before the lookup.
  auto own = service_->GetPrintConfirmationAsOperator(ctx_, " C9 ", Meta("anna"));
  ASSERT_TRUE(own) << own.error().Text();
  EXPECT_TRUE(own->confirmed);
  ASSERT_TRUE(own->confirmed_at);
  EXPECT_EQ(clock::FormatRFC3339(*own->confirmed_at), "2025-06-30T08:00:05Z");
  ASSERT_EQ(own->targets.size(), 1u);
  EXPECT_EQ(own->targets[0].status, "succeeded");

  // Boris has a valid session and the view permission in R2, so what refuses him is the restaurant
  // of the check.
  auto foreign = service_->GetPrintConfirmationAsOperator(ctx_, "C9", Meta("boris"));
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(foreign.error().Is(domain::ErrForbidden)) << foreign.error().Text();
  EXPECT_NE(foreign.error().Text().find("check is outside operator restaurant"), std::string::npos);

  // The actor and session stay filled in, yet the origin cloud_sync alone means there is no
  // operator. Capturing a payment accepts this origin, reading as an operator does not.
  auto synced_meta = Meta("anna");
  synced_meta.origin = "cloud_sync";
  auto synced = service_->GetPrintConfirmationAsOperator(ctx_, "C9", synced_meta);
  ASSERT_FALSE(synced);
  EXPECT_TRUE(synced.error().Is(domain::ErrForbidden)) << synced.error().Text();
}

// Needs no fixture, because the builder works on the snapshot text alone.
TEST(CheckClosedEventTest, RefusesBrokenSnapshots) {
  // Ends with a comma, so a case can add further keys right after it.
  const std::string ids = R"("check_id":"C1","order_id":"O1","precheck_id":"P1","restaurant_id":"R1",)"
                          R"("business_date_local":"2025-06-30",)";
  const std::string line = R"({"lines":[{"order_line_id":"L1","catalog_item_id":"soup","quantity":1}]})";
  struct Case {
    std::string snapshot;
    std::string want;
  };
  // Ordered roughly as the builder checks: text that cannot be used, wrong kinds, closed_at, the
  // embedded precheck, then missing content. Each later case is complete up to the point it tests,
  // since an earlier gap would be refused with a different text.
  const std::vector<Case> cases = {
      {"", "check snapshot is not available"},
      {"{not json", "check snapshot is not available"},
      {"[1]", "check snapshot is invalid"},
      {R"({"check_id":7})", "check snapshot is invalid"},
      {"{" + ids + R"("closed_at":"yesterday","precheck_snapshot":)" + line + "}",
       "check snapshot closed_at is invalid"},
      {"{" + ids + R"("closed_at":"2025-06-30T12:00:00Z"})", "precheck snapshot is not available"},
      {"{" + ids + R"("closed_at":"2025-06-30T12:00:00Z","precheck_snapshot":{"lines":[{"quantity":1.5}]}})",
       "precheck snapshot is invalid"},
      {"{" + ids + R"("closed_at":"2025-06-30T12:00:00Z","precheck_snapshot":{"lines":[]}})",
       "check snapshot is incomplete"},
      {R"({"check_id":" ","order_id":"O1","precheck_id":"P1","restaurant_id":"R1","business_date_local":"d",)"
       R"("closed_at":"2025-06-30T12:00:00Z","precheck_snapshot":)" + line + "}",
       "check snapshot is incomplete"},
  };
  for (const auto& c : cases) {
    // Names the snapshot in a failure message, as all cases share the same assertions.
    SCOPED_TRACE(c.snapshot);
    auto event = BuildCheckClosedEventFromSnapshot(c.snapshot);
    ASSERT_FALSE(event);
    EXPECT_TRUE(event.error().Is(domain::ErrInvariantViolation));
    // Compares the whole text, so the sentinel's prefix is fixed here along with the detail.
    EXPECT_EQ(event.error().Text(), "domain invariant violation: " + c.want);
  }

  // Built from the same ids and line as the refused cases, which shows that those parts are not
  // what gets them refused. The blanks around closed_at are trimmed, and .250 comes back as .25
  // because trailing zeros are dropped.
  auto good = BuildCheckClosedEventFromSnapshot(
      "{" + ids + R"("closed_at":" 2025-06-30T12:00:00.250Z ","precheck_snapshot":)" + line + "}");
  ASSERT_TRUE(good) << good.error().Text();
  EXPECT_EQ(good->ToJSON()["closed_at"], "2025-06-30T12:00:00.25Z");
  EXPECT_EQ(good->items[0].unit_code, "PC");
}

}  // namespace
}  // namespace tarvos::pos::app::check
