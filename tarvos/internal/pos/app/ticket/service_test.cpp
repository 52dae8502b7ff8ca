/*
 * Runs the ticket service against the SQLite repository and the fixture's transaction manager,
 * with fakes in place of the clock, the id generator and the print queue. SetUp seeds two
 * restaurants, three operators and five catalog items; a test then adds closed orders, issues
 * their tickets in a transaction and reads back the returned units, the stored rows and the event
 * envelopes. Listing and reprinting start from tickets issued this way, so the issue has to come
 * first there. Refusals are tables of cases naming the operator, the target and the expected error
 * kind.
 */
#include "tarvos/internal/pos/app/ticket/service.h"

#include <gtest/gtest.h>

#include <filesystem>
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

namespace tarvos::pos::app::ticket {
namespace {

namespace domain = ::tarvos::pos::domain;
namespace clock = ::platform::clock;
using ::tarvos::pos::app::print::TicketReprintPrintInput;

// A ready SQL literal: the single quotes are part of the string, so it is spliced into statements
// without further quoting.
const std::string kT = "'2025-06-30T08:00:00Z'";
// Payment time and clock time differ on purpose: a ticket must carry the first and a reprint the
// second, so a mix-up of the two shows. The half second also checks that fractions survive into
// "issued_at".
const TimePoint kPaidAt = *clock::ParseRFC3339("2025-06-30T12:00:00.5Z");
const TimePoint kClockTime = *clock::ParseRFC3339("2025-07-02T09:15:00Z");

// Stands in for the print queue: keeps what it was given and fails on demand.
class FakePrints final : public PrintEnqueuer {
 public:
  ::platform::Status EnqueueTicketReprint(const Context&, const TicketReprintPrintInput& input) override {
    // Recorded before the failure check, so a refused call still counts and a test can tell "tried
    // and failed" from "never tried".
    calls.push_back(input);
    if (fail) return std::unexpected(domain::Errorf(domain::ErrInvariantViolation, "printer queue is down"));
    return {};
  }
  bool fail = false;
  std::vector<TicketReprintPrintInput> calls;
};

// One order line to seed. The defaults let a test write {"L-b", "plain"} for an active line of
// quantity 1.
struct Line {
  std::string id;
  std::string catalog_item_id;
  std::string status = "active";
  int quantity = 1;
};

// Shared setting for the tests: the seeded database, the fakes, and helpers that build commands
// and read results back.
class TicketServiceTest : public ::tarvos::pos::infra::sqlite::testing::RepositoryFixture {
 protected:
  // The base SetUp goes first, because MakeService dereferences the repository and transaction
  // manager that the base fixture holds.
  void SetUp() override {
    RepositoryFixture::SetUp();
    clock_.Set(kClockTime);
    service_ = MakeService(&prints_);

    Exec("INSERT INTO restaurants (id, name, timezone, currency, active, created_at, updated_at) VALUES "
         "('R1', 'One', 'Europe/Moscow', 'EUR', 1, " + kT + ", " + kT + "), "
         "('R2', 'Two', 'UTC', 'EUR', 1, " + kT + ", " + kT + ")");
    // The cashier role holds both ticket permissions and the runner role neither, so a refusal of
    // the runner comes from the role.
    Exec("INSERT INTO roles (id, name, permissions_json, active, created_at, updated_at) VALUES "
         "('cashier', 'Cashier', '{\"pos.check.view\":true,\"pos.check.reprint\":true}', 1, " + kT + ", " + kT +
         "), ('runner', 'Runner', '{\"pos.order.create\":true}', 1, " + kT + ", " + kT + ")");
    // Anna and Vera share R1 and differ in role; Boris has Anna's role in R2. Each refused
    // operator thus differs from Anna in one respect that matters.
    Exec("INSERT INTO employees (id, restaurant_id, role_id, name, active, created_at, updated_at) VALUES "
         "('anna', 'R1', 'cashier', 'Anna', 1, " + kT + ", " + kT + "), "
         "('boris', 'R2', 'cashier', 'Boris', 1, " + kT + ", " + kT + "), "
         "('vera', 'R1', 'runner', 'Vera', 1, " + kT + ", " + kT + ")");
    // Session ids are "s-" plus the employee id, and the device ids match those in Meta(), which
    // builds its commands from the same pattern. Change both together.
    Exec("INSERT INTO auth_sessions (id, restaurant_id, device_id, node_device_id, client_device_id, employee_id, "
         "status, started_at, last_seen_at, created_at, updated_at) VALUES "
         "('s-anna', 'R1', 'N1', 'N1', 'pos-1', 'anna', 'active', " + kT + ", " + kT + ", " + kT + ", " + kT + "), "
         "('s-boris', 'R2', 'N2', 'N2', 'pos-2', 'boris', 'active', " + kT + ", " + kT + ", " + kT + ", " + kT +
         "), ('s-vera', 'R1', 'N1', 'N1', 'pos-1', 'vera', 'active', " + kT + ", " + kT + ", " + kT + ", " + kT + ")");
    // The one cash session, used by every seeded check, so ticket sequences run on from one check
    // to the next. It is also the one seeded row that names sales point SP1.
    Exec("INSERT INTO cash_sessions (id, edge_cash_session_id, restaurant_id, device_id, sales_point_id, shift_id, "
         "opened_by_employee_id, status, business_date_local, opened_at, created_at, updated_at) VALUES "
         "('CS1', 'E-CS1', 'R1', 'N1', 'SP1', 'SH1', 'anna', 'open', '2025-06-30', " + kT + ", " + kT + ", " + kT +
         ")");
    // One QR item for each validity mode, one with a blank mode, and one item with QR off. The
    // expiry of 'qr-until', 21:30 UTC, is already 00:30 on 1 July in Moscow (UTC+3), so its date
    // depends on the zone.
    Exec("INSERT INTO catalog_items (id, type, name, qr_confirmation_enabled, single_unit_per_line, validity_mode, "
         "validity_expires_at, created_at, updated_at) VALUES "
         "('qr-session', 'service', 'Pool', 1, 1, 'cash_session', NULL, " + kT + ", " + kT + "), "
         "('qr-day', 'service', 'Sauna', 1, 1, 'business_date', NULL, " + kT + ", " + kT + "), "
         "('qr-until', 'service', 'Season pass', 1, 1, 'absolute_date', '2025-06-30T21:30:00Z', " + kT + ", " + kT +
         "), ('qr-blank', 'service', 'Spa', 1, 1, '', NULL, " + kT + ", " + kT + "), "
         "('plain', 'dish', 'Soup', 0, 0, '', NULL, " + kT + ", " + kT + ")");
  }

  // The same repository object fills all eight ports. The service keeps references to the
  // fixture's members, so it must not outlive the test; prints may be null to get a service
  // without a print queue.
  std::unique_ptr<Service> MakeService(PrintEnqueuer* prints) {
    return std::make_unique<Service>(
        TicketPorts{*repo_, *repo_, *repo_, *repo_, *repo_, *repo_, *repo_, *repo_}, *tx_, ids_, clock_, prints);
  }

  // A closed order with its check; lines are created one second apart in
  // the given order.
  void AddClosedOrder(const std::string& order_id, const std::string& check_id, const std::vector<Line>& lines,
                      const std::string& restaurant_id = "R1") {
    // Ids are pasted into the SQL text, so they must not contain a single quote.
    Exec("INSERT INTO orders (id, edge_order_id, restaurant_id, device_id, shift_id, status, opened_at, closed_at, "
         "created_at, updated_at) VALUES ('" + order_id + "', 'E-" + order_id + "', '" + restaurant_id +
         "', 'N1', 'SH1', 'closed', " + kT + ", " + kT + ", " + kT + ", " + kT + ")");
    // The check has no restaurant column here; its restaurant is known through the order it points
    // to.
    Exec("INSERT INTO checks (id, order_id, business_date_local, closed_at, cash_session_id, created_at, updated_at) "
         "VALUES ('" + check_id + "', '" + order_id + "', '2025-06-30', " + kT + ", 'CS1', " + kT + ", " + kT + ")");
    int second = 0;
    for (const auto& line : lines) {
      // The counter fills the last digit of the seconds, giving 09:00:00, 09:00:01 and so on. That
      // leaves room for ten lines in one order.
      std::string at = "'2025-06-30T09:00:0" + std::to_string(second++) + "Z'";
      // The menu item id and the name are derived from the line, for example "menu-qr-session" and
      // "Line L-a", so a test can predict what the ticket copies.
      Exec("INSERT INTO order_lines (id, order_id, menu_item_id, catalog_item_id, name, quantity, currency_code, "
           "status, created_at, updated_at) VALUES ('" + line.id + "', '" + order_id + "', 'menu-" +
           line.catalog_item_id + "', '" + line.catalog_item_id + "', 'Line " + line.id + "', " +
           std::to_string(line.quantity) + ", 'EUR', '" + line.status + "', " + at + ", " + at + ")");
    }
  }

  // What the payment would hand over. The command id follows from the check, "pay-C1" for C1, so
  // issuing the same check twice repeats the same command id.
  IssueInput Input(const std::string& order_id, const std::string& check_id, std::string timezone = "Europe/Moscow") {
    IssueInput input;
    input.meta.command_id = "pay-" + check_id;
    input.meta.node_device_id = "N1";
    input.meta.client_device_id = "pos-1";
    input.meta.actor_employee_id = "anna";
    input.meta.session_id = "s-anna";
    input.meta.origin = "edge_device";
    input.restaurant_id = "R1";
    input.device_id = "N1";
    input.cash_session_id = "CS1";
    input.shift_id = "SH1";
    input.check_id = check_id;
    input.order_id = order_id;
    input.sale_date_local = "2025-06-30";
    input.timezone = std::move(timezone);
    input.now = kPaidAt;
    return input;
  }

  // The issue in its own transaction, as the payment runs it.
  Result<std::vector<TicketUnit>> Issue(const IssueInput& input) {
    Result<std::vector<TicketUnit>> out;
    // The issue's error has to leave the lambda as the transaction's status; with a plain success
    // here the rows written before the failure would be committed.
    auto st = tx_->WithinTx(ctx_, [&](const Context& tx_ctx) -> ::platform::Status {
      out = service_->IssueForClosedCheck(tx_ctx, input);
      if (!out) return std::unexpected(out.error());
      return {};
    });
    // Covers a failure of the transaction itself as well as one of the issue, so a caller never
    // sees tickets that were not committed.
    if (!st) return std::unexpected(st.error());
    return out;
  }

  // Builds the metadata of an operator command. Each call takes a new command id ("cmd-1",
  // "cmd-2", ...), so two commands clash as duplicates only when a test reuses one on purpose.
  shared::CommandMeta Meta(const std::string& who) {
    shared::CommandMeta meta;
    meta.command_id = "cmd-" + std::to_string(++commands_);
    meta.node_device_id = who == "boris" ? "N2" : "N1";
    meta.client_device_id = who == "boris" ? "pos-2" : "pos-1";
    meta.actor_employee_id = who;
    meta.session_id = "s-" + who;
    meta.origin = "edge_device";
    return meta;
  }

  // Starts at -1, so a failed read cannot pass for a count of zero.
  int64_t Count(const std::string& sql) {
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRow(ctx_, sql, {}).Scan(n));
    return n;
  }
  // The stored envelopes of one event type, oldest first.
  std::vector<nlohmann::json> Envelopes(const std::string& event_type) {
    std::vector<nlohmann::json> out;
    // Rows are taken in rowid order, which is the order they were inserted in, so events can be
    // matched with tickets by index.
    auto rows = db_->Query(ctx_, "SELECT payload_json FROM local_event_log WHERE event_type = ? ORDER BY rowid",
                           {event_type});
    EXPECT_TRUE(rows);
    // EXPECT_TRUE does not stop the function, and ASSERT cannot be used where a value is returned,
    // so the early return keeps a failed query from being dereferenced.
    if (!rows) return out;
    while (rows->Next()) {
      std::string text;
      EXPECT_TRUE(rows->Scan(text));
      out.push_back(nlohmann::json::parse(text));
    }
    return out;
  }

  clock::FakeClock clock_;
  ::platform::idgen::SequenceGenerator ids_{"id-"};
  FakePrints prints_;
  // Declared after the clock, the ids and the prints it refers to, so it is destroyed before them.
  std::unique_ptr<Service> service_;
  int commands_ = 0;
};

// Of the four lines, the one without QR and the voided one get no ticket and use up no sequence
// number: L-a gets 1 and L-d gets 2.
TEST_F(TicketServiceTest, IssuesOneTicketPerActiveQRLineInLineOrder) {
  AddClosedOrder("O1", "C1",
                 {{"L-a", "qr-session", "active", 3},
                  {"L-b", "plain"},
                  {"L-c", "qr-session", "voided"},
                  {"L-d", "qr-day"}});
  auto issued = Issue(Input("O1", "C1"));
  ASSERT_TRUE(issued) << issued.error().Text();
  ASSERT_EQ(issued->size(), 2u);  // a quantity of 3 still makes one ticket

  const TicketUnit& a = (*issued)[0];
  const TicketUnit& d = (*issued)[1];
  EXPECT_EQ(a.order_line_id, "L-a");
  EXPECT_EQ(d.order_line_id, "L-d");
  EXPECT_EQ(a.cash_shift_sequence, 1);
  EXPECT_EQ(d.cash_shift_sequence, 2);
  // Values that must hold for both tickets, whatever their validity mode.
  for (const auto* unit : {&a, &d}) {
    EXPECT_FALSE(unit->id.empty());
    EXPECT_EQ(unit->ticket_number, unit->id);
    EXPECT_EQ(unit->qr_payload, "ZRT1:" + unit->id);
    EXPECT_EQ(unit->status, "active");
    EXPECT_EQ(unit->print_status, "pending");
    EXPECT_EQ(unit->check_id, "C1");
    EXPECT_EQ(unit->shift_id, "SH1");
    // The creation time is the payment's time from the input, not the service clock, which stands
    // two days later.
    EXPECT_EQ(unit->created_at, kPaidAt);
    // Reads the row back, so the returned unit and the stored one are known to agree on the
    // snapshot text.
    auto stored = repo_->GetTicketUnit(ctx_, unit->id);
    ASSERT_TRUE(stored) << stored.error().Text();
    EXPECT_EQ(stored->status, "active");
    EXPECT_EQ(stored->snapshot.text, unit->snapshot.text);
  }
  EXPECT_EQ(a.menu_item_id, "menu-qr-session");
  EXPECT_EQ(a.name, "Line L-a");
  // A cash-session ticket has no date, and the key is then left out rather than written as an
  // empty string.
  EXPECT_FALSE(a.ToJSON().contains("validity_date_local"));
  EXPECT_EQ(d.validity_date_local, "2025-06-30");

  auto snapshot = nlohmann::json::parse(a.snapshot.text);
  EXPECT_EQ(snapshot["document_type"], "ticket");
  EXPECT_EQ(snapshot["ticket_id"], a.id);
  EXPECT_EQ(snapshot["cash_shift_sequence"], 1);
  EXPECT_EQ(snapshot["issued_at"], "2025-06-30T12:00:00.5Z");
  EXPECT_FALSE(snapshot.contains("validity_date_local"));

  // One "TicketIssued" per ticket, under the payment's command and shift,
  // carrying the snapshot itself.
  auto events = Envelopes("TicketIssued");
  ASSERT_EQ(events.size(), 2u);
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["aggregate_type"], "Ticket");
    EXPECT_EQ(events[i]["aggregate_id"], (*issued)[i].id);
    EXPECT_EQ(events[i]["restaurant_id"], "R1");
    EXPECT_EQ(events[i]["shift_id"], "SH1");
    EXPECT_EQ(events[i]["command_id"], "pay-C1");
    // Both sides are compared as parsed JSON, so key order and escaping play no part.
    EXPECT_EQ(events[i]["payload"]["data"], nlohmann::json::parse((*issued)[i].snapshot.text));
  }
  // Besides the local event, each ticket also puts one row in the sync outbox.
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox WHERE command_type = 'TicketIssued'"), 2);
}

// The sequence belongs to the cash session, not to the check: C1 takes 1 and 2, the repeat takes
// nothing, and the one QR line of C2 gets 3.
TEST_F(TicketServiceTest, SequenceContinuesInTheSessionAndRepeatsIssueNothing) {
  AddClosedOrder("O1", "C1", {{"L-1", "qr-session"}, {"L-2", "qr-day"}});
  AddClosedOrder("O2", "C2", {{"L-3", "plain"}, {"L-4", "qr-session"}});
  ASSERT_TRUE(Issue(Input("O1", "C1")));

  // Same check and same command id as before: the answer is a success with an empty list, not a
  // duplicate error.
  auto again = Issue(Input("O1", "C1"));
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_TRUE(again->empty());

  auto next = Issue(Input("O2", "C2"));
  ASSERT_TRUE(next) << next.error().Text();
  ASSERT_EQ(next->size(), 1u);
  EXPECT_EQ((*next)[0].cash_shift_sequence, 3);
  // The repeat left neither an extra row nor an extra event: two tickets from C1 and one from C2.
  EXPECT_EQ(Count("SELECT count(*) FROM ticket_units"), 3);
  EXPECT_EQ(Envelopes("TicketIssued").size(), 3u);
}

// The expiry is 2025-06-30T21:30Z. Moscow adds three hours and lands on 1 July; an unknown zone
// falls back to UTC and stays on 30 June.
TEST_F(TicketServiceTest, AbsoluteValidityDateFollowsTheSaleZone) {
  struct Case {
    std::string timezone;
    std::string want;
  };
  const std::vector<Case> cases = {{"Europe/Moscow", "2025-07-01"}, {"Nowhere/Atlantis", "2025-06-30"}};
  int n = 0;
  for (const auto& c : cases) {
    // The cases share one database, so each gets its own order, check and line ids.
    std::string suffix = std::to_string(++n);
    AddClosedOrder("O" + suffix, "C" + suffix, {{"L" + suffix, "qr-until"}});
    auto issued = Issue(Input("O" + suffix, "C" + suffix, c.timezone));
    ASSERT_TRUE(issued) << c.timezone << ": " << issued.error().Text();
    ASSERT_EQ(issued->size(), 1u) << c.timezone;
    EXPECT_EQ((*issued)[0].validity_date_local, c.want) << c.timezone;
    // The ticket keeps the zone name it was given even when that name is unknown; the fallback
    // affects just the date.
    EXPECT_EQ((*issued)[0].timezone, c.timezone) << c.timezone;
    EXPECT_EQ(nlohmann::json::parse((*issued)[0].snapshot.text)["validity_date_local"], c.want) << c.timezone;
  }
}

// The good line comes first, so the failure strikes when the issue is already under way.
TEST_F(TicketServiceTest, AnUnconfiguredQRItemFailsTheWholeIssue) {
  AddClosedOrder("O1", "C1", {{"L-1", "qr-session"}, {"L-2", "qr-blank"}});
  auto issued = Issue(Input("O1", "C1"));
  ASSERT_FALSE(issued);
  EXPECT_TRUE(issued.error().Is(domain::ErrInvariantViolation));
  EXPECT_EQ(issued.error().Text(), "domain invariant violation: QR service validity mode is not configured");
  // The ticket of the first line went with the rolled-back transaction.
  EXPECT_EQ(Count("SELECT count(*) FROM ticket_units"), 0);
  // The events are written in the same transaction as the tickets, so they vanish with them.
  EXPECT_EQ(Count("SELECT count(*) FROM local_event_log"), 0);
}

// Two separate checks are at work: one on the restaurant of the check itself, one on the
// restaurant of each of its tickets.
TEST_F(TicketServiceTest, ListAnswersOnlyTheOperatorsRestaurant) {
  AddClosedOrder("O1", "C1", {{"L-1", "qr-day"}, {"L-2", "qr-session"}});
  // Has no QR line and stays without tickets, so access to it can be decided only from the check
  // and its order.
  AddClosedOrder("O2", "C2", {{"L-3", "plain"}});
  AddClosedOrder("O3", "C3", {{"L-4", "plain"}}, "R2");
  ASSERT_TRUE(Issue(Input("O1", "C1")));
  // A ticket of another restaurant hung on an R1 check (a corrupted row).
  AddClosedOrder("O4", "C4", {{"L-5", "qr-session"}});
  ASSERT_TRUE(Issue(Input("O4", "C4")));
  // Only the ticket rows move to R2. The check and its order stay in R1, so Anna passes the first
  // test and is stopped by the second.
  Exec("UPDATE ticket_units SET restaurant_id = 'R2' WHERE check_id = 'C4'");

  struct Case {
    std::string name;
    std::string who;
    std::string check_id;
    const ::platform::Sentinel* kind;  // null: success
    // When empty, only the error kind is compared.
    std::string error;
    std::vector<std::string> want_lines;
  };
  // The padded " C1 " must find the check, so the id is trimmed. Boris is refused C2 as well,
  // which shows that an empty ticket list does not hide a foreign check.
  const std::vector<Case> cases = {
      {"own check, ordered by sequence", "anna", " C1 ", nullptr, "", {"L-1", "L-2"}},
      {"own check without tickets", "anna", "C2", nullptr, "", {}},
      {"blank id after the gate", "anna", "  ", &domain::ErrInvalidOperation,
       "invalid domain operation: check_id is required", {}},
      {"unknown check", "anna", "C-none", &domain::ErrNotFound, "", {}},
      {"another restaurant's check with tickets", "boris", "C1", &domain::ErrForbidden,
       "forbidden: check is outside operator restaurant", {}},
      {"another restaurant's check without tickets", "boris", "C2", &domain::ErrForbidden,
       "forbidden: check is outside operator restaurant", {}},
      {"a ticket outside the operator's restaurant", "anna", "C4", &domain::ErrForbidden,
       "forbidden: ticket is outside operator restaurant", {}},
      {"role without the view permission", "vera", "C1", &domain::ErrForbidden, "", {}},
  };
  for (const auto& c : cases) {
    auto got = service_->ListTicketUnitsByCheckAsOperator(ctx_, c.check_id, Meta(c.who));
    if (!c.kind) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
      std::vector<std::string> lines;
      // Line ids stand for the tickets here, since they are fixed by the test while ticket ids are
      // generated.
      for (const auto& unit : *got) lines.push_back(unit.order_line_id);
      EXPECT_EQ(lines, c.want_lines) << c.name;
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().Is(*c.kind)) << c.name << ": " << got.error().Text();
    if (!c.error.empty()) {
      EXPECT_EQ(got.error().Text(), c.error) << c.name;
    }
  }
}

// Follows one reprint through its three results: the returned document, the print job and the
// event.
TEST_F(TicketServiceTest, ReprintQueuesACopyOfTheStoredSnapshot) {
  AddClosedOrder("O1", "C1", {{"L-1", "qr-session"}});
  auto issued = Issue(Input("O1", "C1"));
  ASSERT_TRUE(issued && issued->size() == 1);
  const TicketUnit ticket = (*issued)[0];
  Exec("UPDATE ticket_units SET status = 'used'");  // a used ticket is reprinted too

  ReprintTicketCommand command{Meta("anna"), ticket.id};
  auto document = service_->ReprintTicket(ctx_, command);
  ASSERT_TRUE(document) << document.error().Text();
  EXPECT_EQ(document->document_type, "ticket");
  EXPECT_EQ(document->source_id, ticket.id);
  EXPECT_EQ(document->copy_marker, "COPY");
  EXPECT_EQ(document->actor_employee_id, "anna");
  // A reprint is stamped from the service clock, unlike the issue, which takes its time from the
  // input.
  EXPECT_EQ(document->reprinted_at, kClockTime);
  EXPECT_EQ(document->snapshot.text, ticket.snapshot.text);

  ASSERT_EQ(prints_.calls.size(), 1u);
  EXPECT_EQ(prints_.calls[0].restaurant_id, "R1");
  EXPECT_EQ(prints_.calls[0].ticket_id, ticket.id);
  // The sales point is in neither the command nor the issue input; it is found through the
  // ticket's cash session.
  EXPECT_EQ(prints_.calls[0].sales_point_id, "SP1");
  EXPECT_EQ(prints_.calls[0].command_id, command.meta.command_id);
  EXPECT_EQ(prints_.calls[0].now, kClockTime);

  auto events = Envelopes("TicketReprinted");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["aggregate_id"], ticket.id);
  EXPECT_EQ(events[0]["restaurant_id"], "R1");
  EXPECT_EQ(events[0]["shift_id"], "SH1");
  // The document is marshalled and parsed again, so it is compared in the form in which the event
  // stores it.
  EXPECT_EQ(events[0]["payload"]["data"], nlohmann::json::parse(domain::wire::Marshal(document->ToJSON())));

  // The same command again is refused before anything is queued.
  auto repeat = service_->ReprintTicket(ctx_, command);
  ASSERT_FALSE(repeat);
  EXPECT_TRUE(repeat.error().Is(domain::ErrDuplicateCommand));
  // The count is unchanged, so the refused repeat reached no printer.
  EXPECT_EQ(prints_.calls.size(), 1u);

  // A blank command id gets its own, so each such reprint is its own job.
  ReprintTicketCommand unnamed{Meta("anna"), ticket.id};
  // Replaces the id Meta() generated with a blank one, to make the service supply its own.
  unnamed.meta.command_id = " ";
  ASSERT_TRUE(service_->ReprintTicket(ctx_, unnamed));
  ASSERT_EQ(prints_.calls.size(), 2u);
  EXPECT_FALSE(prints_.calls[1].command_id.empty());
  EXPECT_NE(prints_.calls[1].command_id, command.meta.command_id);
}

// Each case breaks one condition and expects its own error; afterwards neither a print job on the
// good queue nor an event may remain.
TEST_F(TicketServiceTest, ReprintFailuresLeaveNoEvent) {
  AddClosedOrder("O1", "C1", {{"L-1", "qr-session"}, {"L-2", "qr-day"}});
  auto issued = Issue(Input("O1", "C1"));
  ASSERT_TRUE(issued && issued->size() == 2);
  const std::string ticket_id = (*issued)[0].id;
  const std::string blank_snapshot_id = (*issued)[1].id;
  // Only the second ticket loses its snapshot. The other cases use the first, so they cannot fail
  // for this reason.
  Exec("UPDATE ticket_units SET snapshot = '' WHERE id = '" + blank_snapshot_id + "'");
  // A queue of its own, so its calls are counted apart from those on the good one.
  FakePrints failing;
  failing.fail = true;

  struct Case {
    std::string name;
    std::string who;
    std::string ticket_id;
    PrintEnqueuer* prints;
    const ::platform::Sentinel* kind;
    std::string error;  // blank: only the kind is checked
  };
  const std::vector<Case> cases = {
      {"operator of another restaurant", "boris", ticket_id, &prints_, &domain::ErrForbidden,
       "forbidden: ticket is outside operator restaurant"},
      {"blank ticket id", "anna", "  ", &prints_, &domain::ErrInvalidOperation,
       "invalid domain operation: ticket_id is required"},
      {"unknown ticket", "anna", "T-none", &prints_, &domain::ErrNotFound, ""},
      {"snapshot missing", "anna", blank_snapshot_id, &prints_, &domain::ErrInvariantViolation,
       "domain invariant violation: ticket snapshot is not available"},
      {"no print queue", "anna", ticket_id, nullptr, &domain::ErrInvariantViolation,
       "domain invariant violation: print queue is not configured"},
      {"the enqueue fails", "anna", ticket_id, &failing, &domain::ErrInvariantViolation,
       "domain invariant violation: printer queue is down"},
      {"role without the reprint permission", "vera", ticket_id, &prints_, &domain::ErrForbidden, ""},
  };
  for (const auto& c : cases) {
    // The print queue is fixed when a service is built, so each case needs its own service.
    auto service = MakeService(c.prints);
    auto got = service->ReprintTicket(ctx_, {Meta(c.who), c.ticket_id});
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().Is(*c.kind)) << c.name << ": " << got.error().Text();
    if (!c.error.empty()) {
      EXPECT_EQ(got.error().Text(), c.error) << c.name;
    }
  }
  // Six cases stop before any queue is called. The seventh reaches the failing queue, which is the
  // single call counted there.
  EXPECT_TRUE(prints_.calls.empty());
  EXPECT_EQ(failing.calls.size(), 1u);
  EXPECT_TRUE(Envelopes("TicketReprinted").empty());
}

}  // namespace
}  // namespace tarvos::pos::app::ticket
