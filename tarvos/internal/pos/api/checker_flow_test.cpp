// The entrance checker over HTTP on the example café: a workshop ticket sold
// at the till is scanned at the workshop door, allowed once and then refused;
// the codes and tag combinations a scanner meets; two scanners racing for one
// ticket; and the refusals of selection and confirmation.
#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <thread>

#include "tarvos/internal/pos/api/testing/api_fixture.h"

namespace tarvos::pos::api {
namespace {

namespace http = ::tarvos::platform::http;
using Json = nlohmann::ordered_json;

// What a sale leaves for the scanner. Both number and qr_payload work as codes at the door; an
// empty id means that no ticket was found after the sale.
struct Ticket {
  std::string id;
  std::string number;
  std::string qr_payload;
};

class CheckerFlowTest : public testing::CafeFixture {
 protected:
  void SetUp() override {
    CafeFixture::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so without this check
    // the inserts below would still run on a half-built fixture.
    if (HasFatalFailure()) return;
    RouteToCounter();
    // The cloud's entrances: the workshop door admits the workshop's tag, the
    // bar door another tag, the side door no tag at all; one door is elsewhere.
    const std::string t = "'2026-01-01T00:00:00Z'";
    // The rows differ in one respect each where it matters: sec-old-door has the right tag but is
    // inactive, and sec-far-door has it but belongs to rest-far. The tests rely on both being left
    // out of the context and refused on selection.
    Exec("INSERT INTO restaurant_sections (id, restaurant_id, name, mode, access_tag_id, is_active, created_at, "
         "updated_at) VALUES "
         "('sec-workshop-door', 'rest-demo', 'Workshop door', 'entrance', 'tag-workshop', 1, " + t + ", " + t + "), "
         "('sec-bar-door', 'rest-demo', 'Bar door', 'entrance', 'tag-bar', 1, " + t + ", " + t + "), "
         "('sec-side-door', 'rest-demo', 'Side door', 'entrance', NULL, 1, " + t + ", " + t + "), "
         "('sec-old-door', 'rest-demo', 'Old door', 'entrance', 'tag-workshop', 0, " + t + ", " + t + "), "
         "('sec-far-door', 'rest-far', 'Far door', 'entrance', 'tag-workshop', 1, " + t + ", " + t + ")");
    // This link is what lets the workshop door admit the item. The item gets no row for tag-bar,
    // which is why the bar door answers tag_mismatch.
    Exec("INSERT INTO catalog_item_tags (catalog_item_id, tag_id) VALUES ('item-latte-art-workshop', 'tag-workshop')");
  }

  // Kept out of SetUp because the first test needs the checker routes to be refused before a shift
  // is open.
  void OpenShiftAndTill() {
    OpenShift();
    OpenTill(5000);
  }

  // One workshop seat sold and paid in cash: its entrance ticket.
  Ticket SellWorkshopSeat() {
    // Each step needs the id returned by the one before: order, line, precheck, payment, then the
    // check whose tickets are listed.
    std::string order = Created("/api/v1/orders", R"({"table_id":"table-window-1"})").value("id", "");
    Created("/api/v1/orders/" + order + "/lines", R"({"menu_item_id":"menu-latte-art-workshop","quantity":1})");
    Json precheck = Created("/api/v1/orders/" + order + "/precheck", "{}");
    // The amount is taken from the precheck's own total, so the payment stays exact if the menu
    // price changes.
    Json paid = Created("/api/v1/prechecks/" + precheck.value("id", "") + "/payments",
                        R"({"method":"cash","amount":)" + std::to_string(precheck.value("total", 0)) +
                            R"(,"currency":"EUR"})");
    std::string check = paid["print_confirmation"].value("check_id", "");
    auto tickets = Call("GET", "/api/v1/checks/" + check + "/tickets");
    EXPECT_EQ(tickets.Code(), 200) << tickets.Body();
    Json list = Body(tickets);
    // These are EXPECTs because a fatal ASSERT cannot be used in a function that returns a value.
    // An empty list therefore needs its own exit below, before list[0] is read.
    EXPECT_EQ(list.size(), 1u) << tickets.Body();
    if (list.empty()) return {};
    return {list[0].value("id", ""), list[0].value("ticket_number", ""), list[0].value("qr_payload", "")};
  }

  // The section goes out exactly as given, so tests can send padded or blank ids.
  http::Recorder Select(const std::string& section) {
    return Call("PUT", "/api/v1/checker/section", Json{{"section_id", section}}.dump());
  }
  // The headers are a parameter so that the race test can confirm from a second terminal; the
  // overload below uses Mira's.
  http::Recorder Confirm(const std::string& code, const http::Pairs& who) {
    return Serve(Req("POST", "/api/v1/checker/confirm", Json{{"code", code}}.dump(), who));
  }
  http::Recorder Confirm(const std::string& code) { return Confirm(code, Mira()); }

  // Counts over the whole log of the test, not since the last call, so the expectations are
  // running totals.
  int64_t Events(const std::string& type) {
    return Count("SELECT count(*) FROM local_event_log WHERE event_type = '" + type + "'");
  }
};

TEST_F(CheckerFlowTest, ATicketSoldAtTheTillIsAcceptedOnce) {
  // Nothing works before the checker's shift is open.
  const std::vector<std::function<http::Recorder()>> calls{
      [&] { return Call("GET", "/api/v1/checker/context"); }, [&] { return Select("sec-workshop-door"); },
      [&] { return Confirm("ZRT1:x"); }, [&] { return Call("GET", "/api/v1/checker/history"); }};
  // The requests are wrapped in lambdas so that each one is sent inside the loop, directly before
  // LastRefusal reads the message it left.
  for (const auto& call : calls) {
    auto w = call();
    EXPECT_EQ(w.Code(), 409) << w.Body();
    EXPECT_EQ(LastRefusal(), "domain invariant violation: open employee shift is required");
  }
  OpenShiftAndTill();
  Ticket ticket = SellWorkshopSeat();
  // Stops here if the sale gave no ticket, since the later steps would then be scanning an empty
  // code.
  ASSERT_FALSE(ticket.id.empty());
  EXPECT_EQ(ticket.qr_payload, "ZRT1:" + ticket.number);

  auto context = Call("GET", "/api/v1/checker/context");
  ASSERT_EQ(context.Code(), 200) << context.Body();
  Json ctx = Body(context);
  EXPECT_EQ(ctx["employee_id"], "emp-mira");
  // Before a selection the key is absent, not null or empty. The end of this test expects the same
  // once the door is retired.
  EXPECT_FALSE(ctx.contains("section_id"));
  std::vector<std::string> doors;
  for (const auto& s : ctx["sections"]) doors.push_back(s.value("id", ""));
  // The order counts in this comparison. Of the five inserted doors, the inactive one and the one
  // in rest-far are missing.
  EXPECT_EQ(doors, (std::vector<std::string>{"sec-bar-door", "sec-side-door", "sec-workshop-door"}));

  auto unselected = Confirm(ticket.qr_payload);
  EXPECT_EQ(unselected.Code(), 400) << unselected.Body();
  EXPECT_EQ(LastRefusal(), "invalid domain operation: checker entrance section is not selected");

  // The blanks around the id are deliberate: the answer must carry the trimmed id.
  auto selected = Select(" sec-workshop-door ");
  ASSERT_EQ(selected.Code(), 200) << selected.Body();
  EXPECT_EQ(Body(selected)["section_id"], "sec-workshop-door");
  EXPECT_EQ(Events("CheckerEntranceSectionSelected"), 1);

  auto first = Confirm(ticket.qr_payload);
  ASSERT_EQ(first.Code(), 200) << first.Body();
  // The whole body is compared, so an extra key such as denied_reason on an allowed scan would
  // fail here.
  EXPECT_EQ(Body(first), Json::parse(R"({"allowed":true,"ticket_id":")" + ticket.id +
                                     R"(","section_id":"sec-workshop-door"})"));
  // Still 1 although this is the second confirm since the shift opened: the attempt without a
  // selected section was refused and left no event.
  EXPECT_EQ(Events("TicketCodeChecked"), 1);
  EXPECT_EQ(Events("TicketServiceUsed"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM ticket_units WHERE status = 'used'"), 1);
  // Both leave the node.
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox WHERE command_type IN ('TicketCodeChecked', 'TicketServiceUsed')"),
            2);

  // This time the bare number is scanned, without the prefix. A refused ticket is still a 200 with
  // allowed false; error statuses are for requests that could not be judged.
  auto again = Confirm(ticket.number);
  ASSERT_EQ(again.Code(), 200) << again.Body();
  EXPECT_EQ(Body(again)["allowed"], false);
  EXPECT_EQ(Body(again)["denied_reason"], "ticket_not_active");
  EXPECT_EQ(Body(again)["ticket_id"], ticket.id);
  // A refusal adds a check event but no use event, so the two counts part here: 2 against 1.
  EXPECT_EQ(Events("TicketCodeChecked"), 2);
  EXPECT_EQ(Events("TicketServiceUsed"), 1);

  auto history = Call("GET", "/api/v1/checker/history?limit=10");
  ASSERT_EQ(history.Code(), 200) << history.Body();
  Json items = Body(history);
  ASSERT_EQ(items.size(), 2u);
  // Newest first: the refused second scan comes before the allowed one. The attempt made without a
  // section is not listed.
  EXPECT_EQ(items[0]["allowed"], false);
  EXPECT_EQ(items[0]["denied_reason"], "ticket_not_active");
  EXPECT_EQ(items[1]["allowed"], true);
  EXPECT_EQ(items[1]["ticket_id"], ticket.id);
  EXPECT_EQ(items[1]["section_id"], "sec-workshop-door");
  EXPECT_EQ(items[1]["actor_employee_id"], "emp-mira");
  EXPECT_FALSE(items[1].value("event_id", "").empty());
  EXPECT_FALSE(items[1].contains("denied_reason"));

  // The cloud retires the door: confirming stops, the context forgets it.
  Exec("UPDATE restaurant_sections SET is_active = 0 WHERE id = 'sec-workshop-door'");
  // The ticket is already used, yet the answer is about the door and not ticket_not_active: the
  // section's state is looked at again on each confirm, and before the ticket's.
  auto retired = Confirm(ticket.number);
  EXPECT_EQ(retired.Code(), 400) << retired.Body();
  EXPECT_EQ(LastRefusal(), "invalid domain operation: selected checker entrance section is unavailable");
  EXPECT_FALSE(Body(Call("GET", "/api/v1/checker/context")).contains("section_id"));
}

TEST_F(CheckerFlowTest, CodesAndTagCombinations) {
  OpenShiftAndTill();
  Ticket ticket = SellWorkshopSeat();
  Ticket foreign = SellWorkshopSeat();
  // Moves a genuinely sold ticket to another restaurant, so its number exists and is active but
  // must look unknown here.
  Exec("UPDATE ticket_units SET restaurant_id = 'rest-far' WHERE id = '" + foreign.id + "'");
  struct Case {
    std::string name, section, code;
    int status;
    bool allowed;
    std::string reason;
    bool shows_ticket;
  };
  // In order: the ticket is used by the allowed row, so the rows after it see it used.
  const std::vector<Case> cases{
      {"no access tag admits nobody", "sec-side-door", ticket.qr_payload, 200, false, "section_tag_missing", true},
      {"item without the door's tag", "sec-bar-door", ticket.number, 200, false, "tag_mismatch", true},
      {"only the prefix", "sec-workshop-door", "ZRT1:", 200, false, "ticket_not_found", false},
      {"unknown number", "sec-workshop-door", "  ZRT1:no-such-ticket ", 200, false, "ticket_not_found", false},
      {"another restaurant's ticket", "sec-workshop-door", foreign.qr_payload, 200, false, "ticket_not_found", false},
      {"prefix in lower case is a number", "sec-workshop-door", "zrt1:" + ticket.number, 200, false,
       "ticket_not_found", false},
      {"blanks", "sec-workshop-door", " \t ", 400, false, "", false},
      {"prefixed and padded", "sec-workshop-door", "  " + ticket.qr_payload + "\n", 200, true, "", true},
      {"bare number after use", "sec-workshop-door", ticket.number, 200, false, "ticket_not_active", true},
  };
  // The expected number of check events so far. Eight of the nine rows raise it; the blank code
  // does not.
  int64_t checked = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(Select(c.section).Code(), 200) << c.name;
    auto w = Confirm(c.code);
    ASSERT_EQ(w.Code(), c.status) << c.name << ": " << w.Body();
    if (c.status != 200) {
      EXPECT_EQ(LastRefusal(), "invalid domain operation: code is required") << c.name;
      // A blank code is refused as a bad request before anything is logged, so the count must not
      // have moved.
      EXPECT_EQ(Events("TicketCodeChecked"), checked) << c.name;
      continue;
    }
    Json result = Body(w);
    EXPECT_EQ(result["allowed"], c.allowed) << c.name;
    // An allowed answer has no denied_reason, which value() turns into the empty reason of that
    // row.
    EXPECT_EQ(result.value("denied_reason", ""), c.reason) << c.name;
    EXPECT_EQ(result["section_id"], c.section) << c.name;
    // The ticket id appears once a ticket was found, even when it is refused. For the foreign
    // ticket it stays hidden, so the answer matches that for an unknown number.
    EXPECT_EQ(result.contains("ticket_id"), c.shows_ticket) << c.name;
    if (c.shows_ticket) {
      EXPECT_EQ(result["ticket_id"], ticket.id) << c.name;
    }
    EXPECT_EQ(Events("TicketCodeChecked"), ++checked) << c.name;
  }
  // Just the padded scan at the workshop door used the ticket. The side and bar doors saw it
  // earlier and left it active, or that row could not have been allowed.
  EXPECT_EQ(Events("TicketServiceUsed"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM ticket_units WHERE status = 'active'"), 1);  // the foreign one
  // A check of an unknown code is filed under the section.
  EXPECT_EQ(Count("SELECT count(*) FROM local_event_log WHERE event_type = 'TicketCodeChecked' AND "
                  "aggregate_type = 'CheckerAttempt' AND aggregate_id = 'sec-workshop-door'"),
            4);
}

TEST_F(CheckerFlowTest, SelectionRefusals) {
  OpenShiftAndTill();
  struct Case {
    std::string section;
    int status;
    std::string refusal;
  };
  // Each row fails for a different cause. A door of another restaurant answers 403, while an id
  // that matches nothing answers 404; the 404 row leaves its refusal empty, so its message is not
  // compared.
  for (const Case& c : std::vector<Case>{{"  ", 400, "invalid domain operation: section_id is required"},
                                         {"sec-kitchen", 400, "invalid domain operation: active entrance section is required"},
                                         {"sec-old-door", 400, "invalid domain operation: active entrance section is required"},
                                         {"sec-far-door", 403, "forbidden"},
                                         {"sec-nowhere", 404, ""}}) {
    auto w = Select(c.section);
    EXPECT_EQ(w.Code(), c.status) << c.section << ": " << w.Body();
    if (!c.refusal.empty()) {
      EXPECT_EQ(LastRefusal(), c.refusal) << c.section;
    }
  }
  // Refused selections leave no event, so the three counted below come from the three successful
  // ones alone.
  EXPECT_EQ(Events("CheckerEntranceSectionSelected"), 0);
  // Selecting again, even the same door, is recorded each time with the previous one.
  ASSERT_EQ(Select("sec-bar-door").Code(), 200);
  ASSERT_EQ(Select("sec-bar-door").Code(), 200);
  auto moved = Select("sec-workshop-door");
  ASSERT_EQ(moved.Code(), 200);
  EXPECT_EQ(Events("CheckerEntranceSectionSelected"), 3);
  // With limit=1 this returns the latest event, the move to the workshop door.
  auto last = Body(Call("GET", "/api/v1/sync/local-events?limit=1"));
  ASSERT_EQ(last.size(), 1u);
  // payload_json is a string that itself holds JSON, so it needs a second parse before its fields
  // can be compared.
  auto envelope = Json::parse(last[0].value("payload_json", "{}"), nullptr, false);
  EXPECT_EQ(envelope["payload"]["data"], Json::parse(R"({"employee_id":"emp-mira","previous_section_id":"sec-bar-door",)"
                                                     R"("section_id":"sec-workshop-door"})"))
      << last.dump();

  // A waiter has no checker right.
  std::string jonas = LoginAs("2580");
  auto waiter = Serve(Req("GET", "/api/v1/checker/context", "",
                          {{"X-Node-Device-ID", "edge-demo-01"}, {"X-Client-Device-ID", "pos-1"},
                           {"X-Actor-Employee-ID", "emp-jonas"}, {"X-Session-ID", jonas}}));
  // A missing right is a 403, unlike the 409 that the checker routes give when no shift is open.
  EXPECT_EQ(waiter.Code(), 403) << waiter.Body();
}

TEST_F(CheckerFlowTest, HistoryLimits) {
  OpenShiftAndTill();
  ASSERT_EQ(Select("sec-workshop-door").Code(), 200);
  // Unknown codes are enough to fill the history, since refused checks are recorded too. 52 is
  // chosen to exceed the default of 50, so a default page and a full one differ in size.
  for (int i = 0; i < 52; ++i) ASSERT_EQ(Confirm("ZRT1:gone-" + std::to_string(i)).Code(), 200);
  struct Case {
    std::string limit;
    size_t items;
  };
  // A limit that is out of range falls back to 50 and is not cut to the maximum: 101 gives 50
  // items, while cutting it to 100 would have given all 52.
  for (const Case& c : std::vector<Case>{{"", 50}, {"0", 50}, {"101", 50}, {"abc", 50}, {"100", 52}, {"3", 3}}) {
    auto w = Call("GET", "/api/v1/checker/history?limit=" + c.limit);
    ASSERT_EQ(w.Code(), 200) << c.limit;
    EXPECT_EQ(Body(w).size(), c.items) << c.limit;
  }
}

// Two scanners on two terminals confirm one ticket at the same moment: the
// transactions serialise, one guest gets in.
TEST_F(CheckerFlowTest, TwoScannersConfirmingOneTicketAdmitOnce) {
  OpenShiftAndTill();
  Ticket ticket = SellWorkshopSeat();
  ASSERT_EQ(Select("sec-workshop-door").Code(), 200);
  // The same employee logs in again on another terminal and gets a session of her own. The section
  // was selected once, before this login, and both scanners are expected to work with it.
  auto second = Serve(Req("POST", "/api/v1/auth/pin-login",
                          R"({"node_device_id":"edge-demo-01","client_device_id":"pos-2","pin":"1234"})"));
  ASSERT_EQ(second.Code(), 201) << second.Body();
  http::Pairs scanner2{{"X-Node-Device-ID", "edge-demo-01"},
                       {"X-Client-Device-ID", "pos-2"},
                       {"X-Actor-Employee-ID", "emp-mira"},
                       {"X-Session-ID", Body(second)["session"].value("id", "")}};

  // A race may happen to run in sequence, so it is repeated. Round 0 uses the ticket sold above;
  // later rounds need a new one because the last was used up.
  for (int round = 0; round < 3; ++round) {
    if (round > 0) {
      ticket = SellWorkshopSeat();
    }
    std::barrier start(2);
    std::vector<Json> results(2);
    // Sized before the threads start, and each thread writes its own index only, so no lock is
    // needed for the results.
    std::vector<int> codes(2);
    std::vector<std::thread> scanners;
    for (int i = 0; i < 2; ++i) {
      scanners.emplace_back([&, i] {
        // The request is built before the barrier, so that what follows the common start is the
        // serving itself and the two confirms overlap as much as possible.
        http::Request r = Req("POST", "/api/v1/checker/confirm", Json{{"code", ticket.qr_payload}}.dump(),
                              i == 0 ? Mira() : scanner2);
        start.arrive_and_wait();
        http::Recorder w;
        router_->Serve(r, w);
        codes[i] = w.Code();
        results[i] = Body(w);
      });
    }
    // Joining comes before any assertion: it makes the threads' writes visible here, and a failed
    // ASSERT that left with unjoined threads would terminate the process.
    for (auto& s : scanners) s.join();
    ASSERT_EQ(codes, (std::vector<int>{200, 200})) << results[0].dump() << results[1].dump();
    // The two booleans add up as integers, so 0 means nobody got in and 2 means the ticket was
    // used twice.
    int allowed = results[0].value("allowed", false) + results[1].value("allowed", false);
    EXPECT_EQ(allowed, 1) << results[0].dump() << results[1].dump();
    const Json& loser = results[0].value("allowed", false) ? results[1] : results[0];
    // The losing scan must be an ordinary refusal for a used ticket, not an error caused by the
    // collision.
    EXPECT_EQ(loser.value("denied_reason", ""), "ticket_not_active");
  }
  // Three rounds with one admission each give 3 uses, while both scans of each round are logged,
  // giving 6 checks.
  EXPECT_EQ(Events("TicketServiceUsed"), 3);
  EXPECT_EQ(Events("TicketCodeChecked"), 6);
}

}  // namespace
}  // namespace tarvos::pos::api
