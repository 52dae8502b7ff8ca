// The node's own printers over HTTP on the example café: create with the
// defaults and one event, the refusals that store nothing, changes of both
// origins, deactivation guarded by active routes, a change never stored
// without its event, and the test page on a loopback printer.
#include <gtest/gtest.h>

#include "tarvos/internal/platform/receipt/escpos/codepage.h"
#include "tarvos/internal/platform/receipt/printerio/fake_printer.h"
#include "tarvos/internal/pos/api/testing/api_fixture.h"

namespace tarvos::pos::api {
namespace {

namespace escpos = ::tarvos::platform::receipt::escpos;
using ::tarvos::platform::receipt::printerio::testing::ClosedLoopbackPort;
using ::tarvos::platform::receipt::printerio::testing::FakePrinter;
using Json = nlohmann::ordered_json;

constexpr std::string_view kEdgePrinters = "/api/v1/print-routing/printers";

// Each test gets a new fixture object, and with it its own printer_ holding no jobs, so job
// indexes in a test start at 0. Requests go through the café fixture's HTTP helpers, while the
// tests look behind the answers through repo_ and plain SQL.
class PrinterRoutesTest : public testing::CafeFixture {
 protected:
  // The id goes into the path as given, without percent-encoding. One test relies on that and
  // passes "%20" on both sides of the id, so a caller with an unusual id must encode it first. A
  // tail brings its own slash, as in "/test-print".
  std::string Path(const std::string& id, std::string_view tail = "") {
    return std::string(kEdgePrinters) + "/" + id + std::string(tail);
  }
  // A TCP edge printer on the loopback printer; its id.
  std::string CreateLoopback(const std::string& extra = "") {
    // The body is cut after "port": so that the number can be joined on unquoted, because a quoted
    // port is refused. extra lands between the port and the closing brace and therefore has to
    // begin with a comma, as in ,"codepage":"cp866".
    return Created(std::string(kEdgePrinters), R"({"name":"Bar","type":"tcp","address":"127.0.0.1","port":)" +
                                               std::to_string(printer_.port()) + extra + "}")
        .value("id", "");
  }
  // The outbox rows of one event type, with their envelopes.
  std::vector<std::pair<::tarvos::pos::domain::sync::OutboxMessage, Json>> Events(std::string_view type) {
    std::vector<std::pair<::tarvos::pos::domain::sync::OutboxMessage, Json>> out;
    auto rows = repo_->ListOutboxByCommandType(ctx_, type, 200);
    EXPECT_TRUE(rows) << rows.error().Text();
    // After a failed read value_or gives an empty list. The expectation above has then already
    // failed the test, and the loop runs zero times instead of touching a missing value.
    for (auto& row : rows.value_or(std::vector<::tarvos::pos::domain::sync::OutboxMessage>{})) {
      // With exceptions switched off, a payload that is not JSON becomes a discarded value, and
      // the comparison in the calling test fails rather than the helper throwing.
      Json envelope = Json::parse(row.payload_json, nullptr, false);
      // The envelope is parsed before the row is moved, since payload_json may be empty once the
      // row has gone into the pair.
      out.emplace_back(std::move(row), std::move(envelope));
    }
    return out;
  }
  int64_t PrinterCount() { return Count("SELECT count(*) FROM receipt_printers"); }
  // Makes every outbox write fail, as a full disk would.
  void BreakOutbox() {
    // In SQLite, ABORT undoes only the failing statement and leaves an open transaction open. A
    // printer row written earlier in that transaction therefore disappears only if the service
    // rolls back, which is what the test wants to see. Nothing in this class drops the trigger, so
    // rows that need an event must be created before the call.
    Exec("CREATE TRIGGER refuse_outbox BEFORE INSERT ON pos_sync_outbox BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  }

  FakePrinter printer_;
};

TEST_F(PrinterRoutesTest, ACreatedTCPPrinterHasTheDefaultsAndOneEventWithAFreshCommandID) {
  // The blanks around name, type and address and the capitals in the type are there on purpose:
  // the answer must show the trimmed, lower-case values, not the text as it was sent.
  auto w = Call("POST", std::string(kEdgePrinters),
                R"({"command_id":"cmd-create-1","name":"  Bar printer ","type":" TCP ","address":" 10.1.1.9 ","port":9100})");
  ASSERT_EQ(w.Code(), 201) << w.Body();
  Json p = Body(w);
  EXPECT_EQ(p["name"], "Bar printer");
  EXPECT_EQ(p["type"], "tcp");
  EXPECT_EQ(p["address"], "10.1.1.9");
  EXPECT_EQ(p["port"], 9100);
  // Width, cut, code page and active state were not in the request, so these are the defaults. An
  // empty codepage is a valid stored value and is answered as such.
  EXPECT_EQ(p["cpl"], 48);
  EXPECT_EQ(p["paper_cut_type"], "partial");
  EXPECT_EQ(p["codepage"], "");
  EXPECT_EQ(p["is_active"], true);
  EXPECT_EQ(p["origin"], "edge");
  EXPECT_EQ(p["cloud_version"], 0);
  EXPECT_EQ(p["restaurant_id"], "rest-demo");

  auto events = Events("EdgePrinterUpserted");
  ASSERT_EQ(events.size(), 1u);
  const auto& [row, envelope] = events[0];
  EXPECT_NE(row.command_id, "cmd-create-1") << "the request's command id is not reused";
  EXPECT_FALSE(row.command_id.empty());
  EXPECT_EQ(row.aggregate_type, "ReceiptPrinter");
  EXPECT_EQ(row.aggregate_id, p["id"]);
  EXPECT_EQ(row.sync_direction, "edge_to_cloud");
  const Json& data = envelope["payload"]["data"];
  // ordered_json keeps the keys as they stand in the text, so this comparison fixes their order as
  // well as their set. A field added to the event, left out or moved fails here even when all the
  // values are right.
  std::vector<std::string> keys;
  for (const auto& [k, v] : data.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "restaurant_id", "node_device_id", "name", "type", "address", "port",
                                            "codepage", "paper_cut_type", "cpl", "is_active", "updated_at"}));
  EXPECT_EQ(data["node_device_id"], "edge-demo-01");
  // An exact time can be expected because the node under test does not read the wall clock.
  EXPECT_EQ(data["updated_at"], "2026-12-15T10:00:00Z");
  EXPECT_EQ(envelope["payload"]["origin"], "edge_device");

  // The same command id again is a new printer with a new event.
  ASSERT_EQ(Call("POST", std::string(kEdgePrinters), R"({"command_id":"cmd-create-1","name":"Bar 2","type":"usb"})").Code(),
            201);
  EXPECT_EQ(Events("EdgePrinterUpserted").size(), 2u);
}

TEST_F(PrinterRoutesTest, RefusedCreatesStoreNothing) {
  struct Case {
    std::string body;
    std::string refusal;  // empty: only the status is checked
  };
  // The rows sit close to what is accepted. Blanks around a type are dropped but one inside it is
  // not, so "t cp" is no type. Port 0 and a missing port give the same refusal. A USB printer may
  // not bring even a port alone, and a new printer cannot start inactive. Rows without a refusal
  // text, such as the port sent as a string or the empty body, leave the wording open.
  const Case cases[] = {
      {R"({"name":"Bar","type":"t cp","address":"10.1.1.9","port":9100})", "receipt printer type must be tcp or usb"},
      {R"({"name":"Bar","type":"tcp","address":"10.1.1.9","port":0})", "tcp receipt printer port is required"},
      {R"({"name":"Bar","type":"tcp","address":"10.1.1.9"})", "tcp receipt printer port is required"},
      {R"({"name":"Bar","type":"tcp","port":9100})", "tcp receipt printer address is required"},
      {R"({"name":" ","type":"tcp","address":"10.1.1.9","port":9100})", "printer name is required"},
      {R"({"name":"Bar","type":" USB ","port":9100})",
       "usb printer must not carry manual address/port; use physical binding"},
      {R"({"name":"Bar","type":"usb","cpl":50})", "receipt printer cpl must be one of 32, 42, 48, 56, 80"},
      {R"({"name":"Bar","type":"usb","codepage":"utf8"})", "receipt printer codepage must be empty, cp437 or cp866"},
      {R"({"name":"Bar","type":"usb","paper_cut_type":"none"})", "receipt printer paper_cut_type must be partial or full"},
      {R"({"name":"Bar","type":"usb","is_active":false})", ""},
      {R"({"name":"Bar","type":"usb","port":"9100"})", ""},
      {"", ""},
  };
  // The example café brings printers of its own, such as prn-kitchen, so the count is compared
  // with its earlier value and not with zero.
  const int64_t before = PrinterCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto w = Call("POST", std::string(kEdgePrinters), c.body);
    EXPECT_EQ(w.Code(), 400) << w.Body();
    if (!c.refusal.empty()) {
      // The text is searched for rather than compared whole, so the refusal may carry words around
      // it.
      EXPECT_NE(LastRefusal().find(c.refusal), std::string::npos) << LastRefusal();
    }
  }
  EXPECT_EQ(PrinterCount(), before);
  EXPECT_TRUE(Events("EdgePrinterUpserted").empty());
  // A created USB printer keeps its type in lower case and has no address.
  auto usb = Created(std::string(kEdgePrinters), R"({"name":"Drawer","type":" USB ","codepage":" CP866 "})");
  EXPECT_EQ(usb["type"], "usb");
  EXPECT_EQ(usb["codepage"], "cp866");
  EXPECT_FALSE(usb.contains("address"));
  EXPECT_FALSE(usb.contains("port"));
}

TEST_F(PrinterRoutesTest, UpdatesReplaceOnlyThePresentFields) {
  // The cut is set to "full" because the default is "partial". If a later change reset absent
  // fields to their defaults, the difference would show.
  const std::string id = Created(std::string(kEdgePrinters), R"({"name":"Bar","type":"usb","paper_cut_type":"full"})")
                             .value("id", "");
  // A USB printer loses the address it is sent; blanks around the id are fine.
  auto w = Call("PATCH", Path("%20" + id + "%20"), R"({"address":"10.1.1.9","name":" Bar left "})");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_EQ(Body(w)["name"], "Bar left");
  EXPECT_FALSE(Body(w).contains("address"));
  EXPECT_EQ(Body(w)["paper_cut_type"], "full") << "absent fields keep their value";

  // Zero is a value like any other here: a cpl that is present is checked, not taken for an absent
  // one.
  EXPECT_EQ(Call("PATCH", Path(id), R"({"cpl":0})").Code(), 400);
  EXPECT_NE(LastRefusal().find("cpl must be one of"), std::string::npos);
  // An empty cut type is accepted in a change and stored as it is. It does not turn back into
  // "partial", although a create without the field would give that.
  auto w2 = Call("PATCH", Path(id), R"({"paper_cut_type":""})");
  ASSERT_EQ(w2.Code(), 200) << w2.Body();
  EXPECT_EQ(Body(w2)["paper_cut_type"], "");
  EXPECT_EQ(Call("PATCH", Path(id), R"({"colour":"red"})").Code(), 400);

  // Becoming TCP needs an address and a port.
  EXPECT_EQ(Call("PATCH", Path(id), R"({"type":"tcp"})").Code(), 400);
  auto w3 = Call("PATCH", Path(id), R"({"type":"tcp","address":"10.1.1.9","port":9101})");
  ASSERT_EQ(w3.Code(), 200) << w3.Body();
  EXPECT_EQ(Body(w3)["port"], 9101);

  // A cloud printer can be changed and stays a cloud printer.
  auto w4 = Call("PATCH", Path("prn-kitchen"), R"({"cpl":48,"codepage":"CP866"})");
  ASSERT_EQ(w4.Code(), 200) << w4.Body();
  EXPECT_EQ(Body(w4)["origin"], "cloud");
  EXPECT_EQ(Body(w4)["cloud_version"], 1);
  EXPECT_EQ(Body(w4)["codepage"], "cp866");
  // The three refused changes in between, cpl 0, the unknown key and TCP without an address, add
  // no event.
  EXPECT_EQ(Events("EdgePrinterUpserted").size(), 5u) << "one per stored change: create, three updates, kitchen";

  EXPECT_EQ(Call("PATCH", Path("prn-nope"), R"({"name":"X"})").Code(), 404);
  ::tarvos::pos::domain::receipt::Printer other;
  // This row goes in through the repository because a printer created over HTTP gets the node's
  // own restaurant. It comes after the events were counted.
  other.id = "prn-elsewhere";
  other.restaurant_id = "rest-other";
  other.name = "Elsewhere";
  other.type = "usb";
  other.cpl = 48;
  other.is_active = true;
  ASSERT_TRUE(repo_->CreateEdgeReceiptPrinter(ctx_, other, "2026-01-01T00:00:00Z"));
  // A printer that exists in another restaurant answers 403, whereas the unknown id above answers
  // 404. The same must hold for change, deactivation and test page, so all three are tried.
  for (const auto& [method, tail] : std::vector<std::pair<std::string, std::string>>{
           {"PATCH", ""}, {"DELETE", ""}, {"POST", "/test-print"}}) {
    SCOPED_TRACE(method + tail);
    EXPECT_EQ(Call(method, Path("prn-elsewhere", tail), R"({"name":"Mine"})").Code(), 403);
  }
}

TEST_F(PrinterRoutesTest, AnActiveRouteKeepsItsPrinterActive) {
  auto route = Created("/api/v1/print-routing/routes",
                       R"({"scope_type":"sales_point","scope_id":"sp-counter","printer_id":"prn-counter"})");
  // Taken after the route was created, so the later comparisons count only what happens to the
  // printer from here on.
  const int64_t events = Events("EdgePrinterUpserted").size();
  for (const auto& [method, body] : std::vector<std::pair<std::string, std::string>>{
           {"DELETE", ""}, {"PATCH", R"({"is_active":false})"},
           // The routes are checked before the rest of the change is validated.
           {"PATCH", R"({"is_active":false,"name":"  "})"}}) {
    SCOPED_TRACE(method);
    auto w = Call(method, Path("prn-counter"), body);
    EXPECT_EQ(w.Code(), 409) << w.Body();
    EXPECT_NE(LastRefusal().find("printer has active print routes; disable routes first"), std::string::npos);
  }
  EXPECT_EQ(Events("EdgePrinterUpserted").size(), static_cast<size_t>(events));
  EXPECT_TRUE(repo_->GetReceiptPrinter(ctx_, "prn-counter")->is_active);

  // An inactive route does not hold it.
  ASSERT_EQ(Call("DELETE", "/api/v1/print-routing/routes/" + route.value("id", "")).Code(), 200);
  // The same request that was refused above now succeeds, so only the active route stood in its
  // way.
  auto w = Call("DELETE", Path("prn-counter"));
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_EQ(Body(w)["is_active"], false);
  // Deactivating again stores it again, with another event; reactivating
  // needs nothing more.
  ASSERT_EQ(Call("DELETE", Path("prn-counter")).Code(), 200);
  auto w2 = Call("PATCH", Path("prn-counter"), R"({"is_active":true})");
  ASSERT_EQ(w2.Code(), 200) << w2.Body();
  EXPECT_EQ(Body(w2)["is_active"], true);
  // Two deactivations and one reactivation make three. The refused attempts in the loop contribute
  // none.
  EXPECT_EQ(Events("EdgePrinterUpserted").size(), static_cast<size_t>(events) + 3);
}

TEST_F(PrinterRoutesTest, AChangeWhoseEventCannotBeWrittenIsNotStored) {
  // The printer has to exist before the outbox is broken, as its own event could not be written
  // afterwards.
  const std::string id = CreateLoopback();
  const int64_t before = PrinterCount();
  BreakOutbox();
  EXPECT_EQ(Call("POST", std::string(kEdgePrinters), R"({"name":"Lost","type":"usb"})").Code(), 500);
  EXPECT_EQ(PrinterCount(), before) << "no printer without its event";
  // Two fields are changed at once, so a partly stored change would show in either of the values
  // read back below.
  EXPECT_EQ(Call("PATCH", Path(id), R"({"name":"Renamed","cpl":32})").Code(), 500);
  EXPECT_EQ(Call("DELETE", Path(id)).Code(), 500);
  // Read from the repository rather than from an answer, since a 500 says nothing about what
  // stayed in the database.
  auto stored = repo_->GetReceiptPrinter(ctx_, id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name, "Bar");
  EXPECT_EQ(stored->cpl, 48);
  EXPECT_TRUE(stored->is_active);
  // The one event left is that of CreateLoopback. The failed create, change and deactivation each
  // leave none.
  EXPECT_EQ(Count("SELECT count(*) FROM local_event_log WHERE event_type = 'EdgePrinterUpserted'"), 1)
      << "the local event goes back with the printer";
}

TEST_F(PrinterRoutesTest, TheTestPageReachesTheLoopbackPrinter) {
  const std::string english = CreateLoopback();
  // The body is not JSON and still gets 204, so the route must not start parsing it.
  auto w = Call("POST", Path(english, "/test-print"), "ignored, not JSON");
  ASSERT_EQ(w.Code(), 204) << w.Body();
  EXPECT_EQ(w.Body(), "");
  EXPECT_EQ(w.GetHeader("Content-Type"), "");
  // The second printer has the same address and port as the first, so both pages arrive at
  // printer_, in the order of the two calls: the English one is job 0 and the Russian one job 1.
  const std::string russian = CreateLoopback(R"(,"codepage":" CP866 ","paper_cut_type":"full")");
  ASSERT_EQ(Call("POST", Path(russian, "/test-print")).Code(), 204);

  // The printer receives apart from the HTTP answer, so the jobs are waited for before they are
  // read.
  ASSERT_TRUE(printer_.WaitForJobs(2));
  const std::string en = printer_.Jobs()[0];
  // The length is given because the sequence ends in a zero byte. Built from the literal alone,
  // the string would stop after four bytes and never equal the five compared.
  EXPECT_EQ(en.substr(0, 5), std::string("\x1b@\x1bt\x00", 5)) << "reset, then code page 437";
  for (std::string_view line : {"PRINT TEST CP437", "If this text is readable, setup is correct.", "Size: small",
                                "Symbols: abcdefghijklmnopqrstuvwxyz", "0123456789 !? +-*/= () [] {} #$"}) {
    EXPECT_NE(en.find(line), std::string::npos) << line;
  }
  // The printer was created without a cpl, so the rule has the default 48 characters.
  EXPECT_NE(en.find(std::string(48, '-')), std::string::npos) << "a rule as wide as the paper";
  for (std::string_view centred : {"PRINT TEST CP437", "Size: large"}) {
    // The printer centres the line; its column is not padded in front as well.
    EXPECT_EQ(en.find(" " + std::string(centred)), std::string::npos) << centred;
  }
  EXPECT_EQ(en.substr(en.size() - 3), std::string("\x1dV\x01", 3)) << "the printer's partial cut ends it";

  const std::string ru = printer_.Jobs()[1];
  EXPECT_EQ(ru.substr(0, 5), "\x1b@\x1bt\x11") << "code page 866";
  for (std::string_view line : {"ТЕСТ ПЕЧАТИ CP866", "Размер: мелкий", "0123456789 № +-*/= () []"}) {
    // The literals here are UTF-8 while the job holds CP866 bytes, one for each character, so each
    // line is encoded before it is looked for.
    EXPECT_NE(ru.find(*escpos::EncodeCP866(line)), std::string::npos) << line;
  }
  EXPECT_EQ(ru.find("PRINT TEST"), std::string::npos);
  // Here too the last byte is zero, and the length of 3 keeps it in the expected string.
  EXPECT_EQ(ru.substr(ru.size() - 3), std::string("\x1dV\x00", 3)) << "a full cut";
  EXPECT_EQ(Count("SELECT count(*) FROM print_jobs"), 0) << "a test print stores no job";
}

TEST_F(PrinterRoutesTest, ATestPrintThatCannotBeDoneSaysWhy) {
  // The address is changed directly in the table to a loopback port where nothing listens, so the
  // connection fails on this machine without reaching for a real network address.
  Exec("UPDATE receipt_printers SET address = '127.0.0.1', port = " + std::to_string(ClosedLoopbackPort()) +
       " WHERE id = 'prn-counter'");
  EXPECT_EQ(Call("POST", Path("prn-counter", "/test-print")).Code(), 500);
  EXPECT_EQ(LastRefusal(), "PRINT_TCP_CONNECT_FAILED");

  const std::string usb = Created(std::string(kEdgePrinters), R"({"name":"Drawer","type":"usb"})").value("id", "");
  // An active USB printer gets as far as looking for its device and fails there with 500.
  EXPECT_EQ(Call("POST", Path(usb, "/test-print")).Code(), 500);
  EXPECT_EQ(LastRefusal(), "PRINT_ROUTING_INVALID") << "a USB printer without a binding";

  ASSERT_EQ(Call("PATCH", Path(usb), R"({"is_active":false})").Code(), 200);
  // The same unbound printer now answers 400 instead of 500, which shows that the active state is
  // checked before the binding is looked for.
  EXPECT_EQ(Call("POST", Path(usb, "/test-print")).Code(), 400);
  EXPECT_NE(LastRefusal().find("printer is inactive"), std::string::npos);
  EXPECT_EQ(Call("POST", Path("prn-nope", "/test-print")).Code(), 404);
  EXPECT_TRUE(printer_.Jobs().empty());
}

}  // namespace
}  // namespace tarvos::pos::api
