// A real browser as a screen: the built corvane serves a tiny page from
// POS_UI_DIST_DIR, headless Chromium opens it, the page follows the system
// stream with EventSource and the UI stream with a streamed fetch, and the test
// reads what the page saw from the DOM that Chromium dumps at its time budget.
#include <httplib.h>
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/temp_dir.h"
#include "tests/cafe.h"
#include "tests/process.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tests::Body;
using tests::CafePackage;

// Runs one scenario from end to end. A corvane process is started on a free port and set up over
// HTTP with a café package, a pairing, a PIN login, a print route and open shifts; then Chromium
// is pointed at the page it serves. The session id from the login goes into both the test's own
// headers and the page's URL, so both act as one employee on one screen. An order posted while the
// page listens must appear in the dumped DOM, where two helpers cut out the text and the
// assertions compare it with the HTTP answers.
constexpr const char* kBrowserIngestToken = "browser-ingest-token";

// The JSON lines of <pre id="id"> in a dumped DOM. The payloads escape <, >
// and & themselves, so the text needs no HTML unescaping.
std::vector<json> Lines(const std::string& dom, const std::string& id) {
  std::vector<json> out;
  const std::string open = "<pre id=\"" + id + "\">";
  size_t start = dom.find(open);
  if (start == std::string::npos) return out;
  start += open.size();
  size_t end = dom.find("</pre>", start);
  // Without a closing tag, end is npos and the count is still at least the length of the rest,
  // which substr clamps to the end of the text.
  std::istringstream text(dom.substr(start, end - start));
  for (std::string line; std::getline(text, line);) {
    // With exceptions off, a malformed line enters the vector as a discarded value. Calling
    // value() on it later throws a type error, because it is not an object.
    if (!line.empty()) out.push_back(json::parse(line, nullptr, false));
  }
  return out;
}

std::string PreText(const std::string& dom, const std::string& id) {
  const std::string open = "<pre id=\"" + id + "\">";
  size_t start = dom.find(open);
  if (start == std::string::npos) return "";
  start += open.size();
  return dom.substr(start, dom.find("</pre>", start) - start);
}

TEST(CorvaneBrowserTest, ChromiumFollowsBothEventStreams) {
  // Checked before anything is started, so a machine without the browser fails at once with the
  // hint.
  ASSERT_TRUE(std::filesystem::exists(CHROMIUM_BIN)) << "chromium is missing: run scripts/setup";
  platform::testing::TempDir dir;
  const int port = tests::FreePort();
  std::map<std::string, std::string> env{{"POS_SQLITE_MIGRATIONS_DIR", std::string(POS_SOURCE_DIR) + "/migrations/sqlite"},
                                         {"POS_QUILLON_ADAPTER_ENABLED", "false"},
                                         {"POS_HTTP_ADDR", "127.0.0.1:" + std::to_string(port)},
                                         {"POS_MASTER_DATA_INGEST_TOKEN", kBrowserIngestToken},
                                         {"POS_UI_DIST_DIR", std::string(POS_SOURCE_DIR) + "/tests/browser"},
                                         {"POS_LOG_LEVEL", "debug"}};
  tests::Process corvane(CORVANE_BIN, {}, env, dir.path().string());
  ASSERT_TRUE(corvane.WaitForOutput("Corvane Backend listening", 30s)) << corvane.Stdout() << corvane.Stderr();

  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5s);
  client.set_read_timeout(10s);
  auto health = client.Get("/health");
  // A result is false only when no answer came at all, so an error status ends the loop too. The
  // retries add at most 50 pauses of 100 ms.
  for (int i = 0; i < 50 && !health; ++i) {
    std::this_thread::sleep_for(100ms);
    health = client.Get("/health");
  }
  ASSERT_TRUE(health);

  // The example café, paired, with its manager logged in on a screen.
  auto applied = client.Post("/api/v1/sync/master-data/snapshots",
                             {{"Authorization", std::string("Bearer ") + kBrowserIngestToken}}, CafePackage(),
                             "application/json");
  ASSERT_TRUE(applied);
  ASSERT_EQ(applied->status, 200) << applied->body;
  auto paired = client.Post("/api/v1/system/pair", R"({"pairing_code":"ZRPOS:rest-demo:edge-demo-01"})",
                            "application/json");
  ASSERT_TRUE(paired);
  ASSERT_EQ(paired->status, 201) << paired->body;
  auto login = client.Post("/api/v1/auth/pin-login",
                           R"({"node_device_id":"edge-demo-01","client_device_id":"screen-1","pin":"1234"})",
                           "application/json");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 201) << login->body;
  const std::string session = Body(login)["session"].value("id", "");
  // Node and client ids must be those of the login above. The URL fragment further down carries
  // the same four values to the page.
  httplib::Headers mira{{"X-Node-Device-ID", "edge-demo-01"},
                        {"X-Client-Device-ID", "screen-1"},
                        {"X-Actor-Employee-ID", "emp-mira"},
                        {"X-Session-ID", session}};
  for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
           {"/api/v1/print-routing/routes", R"({"scope_type":"sales_point","scope_id":"sp-counter","printer_id":"prn-counter"})"},
           {"/api/v1/employee-shifts/open", R"({"restaurant_id":"rest-demo","opened_by_employee_id":"emp-mira"})"},
           {"/api/v1/cash-shifts/open", R"({"restaurant_id":"rest-demo","sales_point_id":"sp-counter",)"
                                        R"("opened_by_employee_id":"emp-mira","opening_cash_amount":0})"}}) {
    auto opened = client.Post(path, mira, body, "application/json");
    ASSERT_TRUE(opened) << path;
    ASSERT_EQ(opened->status, 201) << path << ": " << opened->body;
  }

  const std::string browser_dir = dir.Join("browser");
  // Creates browser_dir and the profile below it in one call, before Chromium is started with
  // both. Profile, config and cache then stay inside the temporary directory, away from those of
  // the user.
  std::filesystem::create_directories(browser_dir + "/profile");
  // A browser does not send the part after # to the server, so the session id reaches the page's
  // script without being part of the page request.
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/#session=" + session +
                          "&node=edge-demo-01&client=screen-1&actor=emp-mira";
  tests::Process chromium(CHROMIUM_BIN,
                          {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                           "--disable-background-networking", "--disable-component-update", "--disable-sync",
                           "--user-data-dir=" + browser_dir + "/profile", "--timeout=15000", "--dump-dom", url},
                          {{"XDG_CONFIG_HOME", browser_dir}, {"XDG_CACHE_HOME", browser_dir}}, browser_dir);

  // Once the page holds its UI stream open, an order is taken at the till.
  ASSERT_TRUE(corvane.WaitForOutput("\"action\":\"GET /api/v1/ui/events\"", 60s)) << chromium.Stderr();
  // The first UI frame must carry a lower revision than the order's frames. The pause lets that
  // frame go out first, and still leaves most of the 15000 ms budget for the order.
  std::this_thread::sleep_for(1s);
  auto order = client.Post("/api/v1/orders", mira, "{}", "application/json");
  ASSERT_TRUE(order);
  ASSERT_EQ(order->status, 201) << order->body;
  const std::string order_id = Body(order).value("id", "");

  // The dump is complete only after Chromium has exited, so this wait comes before Stdout. An
  // empty result becomes -1 and fails the comparison.
  ASSERT_EQ(chromium.Wait(120s).value_or(-1), 0) << chromium.Stderr();
  const std::string dom = chromium.Stdout();
  // The end of the time budget cuts both streams, so "errors" then holds
  // their network errors; an error answer would show there too.
  EXPECT_EQ(PreText(dom, "errors").find("answered"), std::string::npos) << dom;

  std::vector<json> system = Lines(dom, "system");
  ASSERT_FALSE(system.empty()) << dom;
  EXPECT_EQ(system[0].value("type", ""), "pos.snapshot.required");
  EXPECT_EQ(system[0].value("scope", ""), "startup");
  EXPECT_TRUE(system[0].value("id", "").ends_with(":startup")) << system[0].dump();

  std::vector<json> ui = Lines(dom, "ui");
  ASSERT_FALSE(ui.empty()) << dom;
  EXPECT_EQ(ui[0].value("type", ""), "pos.snapshot.required");
  EXPECT_EQ(ui[0].value("scope", ""), "all");
  // A missing revision reads as 0 and fails the next check. The id repeats the number: revision 7
  // must have the id "7:snapshot".
  const int64_t first_revision = ui[0].value("revision", int64_t{0});
  EXPECT_GT(first_revision, 0);
  EXPECT_EQ(ui[0].value("id", ""), std::to_string(first_revision) + ":snapshot");

  std::vector<std::string> order_scopes;
  // One order gives four frames, one for each scope. Frames of other streams are skipped, and
  // comparing the whole list afterwards catches a missing, doubled or reordered scope, as well as
  // the case where no order frame arrived.
  for (const auto& frame : ui) {
    if (frame.value("stream", "") != "OrderCreated") continue;
    EXPECT_EQ(frame.value("type", ""), "pos.snapshot.invalidate");
    EXPECT_EQ(frame.value("entity_id", ""), order_id);
    EXPECT_GT(frame.value("revision", int64_t{0}), first_revision);
    order_scopes.push_back(frame.value("scope", ""));
  }
  EXPECT_EQ(order_scopes, (std::vector<std::string>{"orders", "cash_session", "floor", "sync_status"})) << dom;

  corvane.Signal(SIGTERM);
  EXPECT_EQ(corvane.Wait(30s).value_or(-1), 0) << corvane.Stdout();
}

}  // namespace
