// Test fixture: the whole router over a migrated temp-file database with a
// paired node "node" of restaurant "r1", one active employee "anna" (PIN
// 1234) whose role may read and retry the sync console, and the process log
// captured in memory. The node accepts master data with kIngestToken. Streams poll every few milliseconds.
// CafeFixture puts the example café package on it instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clock/fake_clock.h"
#include "tarvos/internal/platform/http/request.h"
#include "tarvos/internal/platform/http/response.h"
#include "platform/idgen/uuid_generator.h"
#include "tarvos/internal/platform/logging/logger.h"
#include "platform/logging/memory_sink.h"
#include "tarvos/internal/pos/api/router.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"
#include "tarvos/internal/pos/infra/sqlite/testing/repository_fixture.h"

namespace tarvos::pos::api::testing {

namespace http = ::tarvos::platform::http;
namespace logging = ::tarvos::platform::logging;

inline constexpr const char* kPin1234Hash =
    "pin.pbkdf2.sha256:v1:1000:Y29ydmFuZS1zYWx0:T3cioC8IlnaUuzZ3YewLLWubRKKiPa9A8E0WUXH5DLs";

// The master-data ingest token the fixture's node accepts.
inline constexpr const char* kIngestToken = "ingest-secret-1";

class ApiFixture : public ::tarvos::pos::infra::sqlite::testing::RepositoryFixture {
 protected:
  void SetUp() override {
    previous_logger_ = logging::Default();
    logging::SetDefault(logging::NewConsoleLogger(log_, logging::Level::kTrace));
    RepositoryFixture::SetUp();
    if (HasFatalFailure()) return;
    clock_.Set(*::platform::clock::ParseRFC3339("2026-12-15T10:00:00Z"));
    auto options = Options();
    Configure(options);
    Rebuild(std::move(options));

    const std::string t = "'2026-01-01T00:00:00Z'";
    Exec("INSERT INTO edge_node_identity (id, node_device_id, restaurant_id, status, paired_at, created_at, "
         "updated_at) VALUES ('local', 'node', 'r1', 'paired', " + t + ", " + t + ", " + t + ")");
    Exec("INSERT INTO devices (id, restaurant_id, device_code, name, type, active, registered_at, created_at, "
         "updated_at) VALUES ('node', 'r1', 'N1', 'Node', 'edge', 1, " + t + ", " + t + ", " + t + ")");
    Exec("INSERT INTO roles (id, name, permissions_json, active, created_at, updated_at) VALUES ('admin', 'Admin', "
         "'{\"pos.sync.view\":true,\"pos.sync.retry_failed\":true}', 1, " + t + ", " + t + ")");
    Exec("INSERT INTO employees (id, restaurant_id, role_id, name, pin_hash, active, created_at, updated_at) VALUES "
         "('anna', 'r1', 'admin', 'Anna', '" + std::string(kPin1234Hash) + "', 1, " + t + ", " + t + ")");
  }

  void TearDown() override {
    if (previous_logger_) logging::SetDefault(previous_logger_);
  }

  // The options every test's facade starts with.
  ::tarvos::pos::app::facade::ServiceOptions Options() {
    ::tarvos::pos::app::facade::ServiceOptions options;
    options.module_version = "0.1.26";
    options.master_data_ingest_token = kIngestToken;
    // Tests never wait for printers that do not exist.
    options.print_confirmation_wait = std::chrono::nanoseconds(0);
    options.archive_dir = dir_.Join("archives");
    return options;
  }
  // A new facade and router over the same database, for tests that bring
  // collaborators of their own (a printer agent, say).
  void Rebuild(::tarvos::pos::app::facade::ServiceOptions options) {
    router_.reset();
    facade_ = ::tarvos::pos::app::facade::NewServiceWithOptions(::tarvos::pos::app::facade::RepositoriesOf(*repo_), *tx_,
                                                                ids_, clock_, std::move(options));
    router_ = NewRouter(*facade_, {std::chrono::milliseconds(5), std::chrono::seconds(30)});
  }
  // A suite's own facade options, set before the facade is built.
  virtual void Configure(::tarvos::pos::app::facade::ServiceOptions&) {}

  static http::Request Req(std::string method, std::string_view target, std::string body = {},
                           http::Pairs headers = {}) {
    http::Request r = http::MakeRequest(std::move(method), target, std::move(body));
    r.remote_addr = "192.0.2.10:51000";
    for (const auto& [k, v] : headers) r.SetHeader(k, v);
    return r;
  }

  // The identity headers of terminal "pos-1" acting under session.
  static http::Pairs Operator(const std::string& session) {
    return {{"X-Node-Device-ID", "node"},
            {"X-Client-Device-ID", "pos-1"},
            {"X-Actor-Employee-ID", "anna"},
            {"X-Session-ID", session}};
  }

  http::Recorder Serve(http::Request request) {
    http::Recorder w;
    router_->Serve(request, w);
    return w;
  }

  static nlohmann::ordered_json Body(const http::Recorder& w) {
    return nlohmann::ordered_json::parse(w.Body(), nullptr, /*allow_exceptions=*/false);
  }

  // Logs anna in on "pos-1"; the session id.
  std::string Login(std::string client = "pos-1") {
    http::Recorder w = Serve(Req("POST", "/api/v1/auth/pin-login",
                                 R"({"node_device_id":"node","client_device_id":")" + client + R"(","pin":"1234"})"));
    EXPECT_EQ(w.Code(), 201) << w.Body();
    return Body(w)["session"].value("id", "");
  }

  // Process log lines whose "msg" is msg.
  std::vector<nlohmann::ordered_json> LogLines(std::string_view msg) const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& line : log_->Lines()) {
      auto parsed = nlohmann::ordered_json::parse(line, nullptr, false);
      if (parsed.is_object() && parsed.value("msg", "") == msg) out.push_back(std::move(parsed));
    }
    return out;
  }

  std::shared_ptr<::platform::logging::MemorySink> log_ = std::make_shared<::platform::logging::MemorySink>();
  std::shared_ptr<logging::Logger> previous_logger_;
  ::platform::clock::FakeClock clock_;
  ::platform::idgen::UUIDGenerator ids_;
  std::unique_ptr<::tarvos::pos::app::facade::Service> facade_;
  std::unique_ptr<http::Router> router_;
};

// The example café on the fixture's node: the package pushed through the
// ingest route, the node renamed to the package's "edge-demo-01" of
// "rest-demo", and the manager Mira logged in on "pos-1".
class CafeFixture : public ApiFixture {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    if (HasFatalFailure()) return;
    const char* root = std::getenv("POS_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : ".") + "/testdata/master-data/example-restaurant.json");
    ASSERT_TRUE(in) << "example package not found";
    std::stringstream package;
    package << in.rdbuf();
    auto loaded = Serve(Req("POST", "/api/v1/sync/master-data/snapshots", package.str(),
                            {{"Authorization", std::string("Bearer ") + kIngestToken},
                             {"X-Node-Device-ID", "edge-demo-01"}}));
    ASSERT_EQ(loaded.Code(), 200) << loaded.Body();
    Exec("UPDATE edge_node_identity SET node_device_id = 'edge-demo-01', restaurant_id = 'rest-demo'");
    mira_ = LoginAs("1234");
  }

  std::string LoginAs(const std::string& pin) {
    auto w = Serve(Req("POST", "/api/v1/auth/pin-login",
                       R"({"node_device_id":"edge-demo-01","client_device_id":"pos-1","pin":")" + pin + R"("})"));
    EXPECT_EQ(w.Code(), 201) << w.Body();
    session_employee_ = Body(w)["session"].value("employee_id", "");
    return Body(w)["session"].value("id", "");
  }
  // The identity headers of Mira on "pos-1".
  http::Pairs Mira() const {
    return {{"X-Node-Device-ID", "edge-demo-01"},
            {"X-Client-Device-ID", "pos-1"},
            {"X-Actor-Employee-ID", "emp-mira"},
            {"X-Session-ID", mira_}};
  }
  http::Recorder Call(std::string method, std::string target, std::string body = {}) {
    return Serve(Req(std::move(method), target, std::move(body), Mira()));
  }
  nlohmann::ordered_json Created(std::string target, std::string body) {
    auto w = Call("POST", target, std::move(body));
    EXPECT_EQ(w.Code(), 201) << target << ": " << w.Body();
    return Body(w);
  }
  // Mira's day at the counter, step by step: the counter's print route (and
  // the café room's), her employee shift, the till with its opening cash.
  void RouteToCounter(bool with_room = true) {
    Created("/api/v1/print-routing/routes",
            R"({"scope_type":"sales_point","scope_id":"sp-counter","printer_id":"prn-counter"})");
    if (with_room) {
      Created("/api/v1/print-routing/routes",
              R"({"scope_type":"section","scope_id":"sec-cafe-room","printer_id":"prn-counter"})");
    }
  }
  void OpenShift() {
    Created("/api/v1/employee-shifts/open", R"({"restaurant_id":"rest-demo","opened_by_employee_id":"emp-mira"})");
  }
  // The till's cash session id.
  std::string OpenTill(int64_t opening_cash) {
    return Created("/api/v1/cash-shifts/open",
                   R"({"restaurant_id":"rest-demo","sales_point_id":"sp-counter","opened_by_employee_id":"emp-mira",)"
                   R"("opening_cash_amount":)" + std::to_string(opening_cash) + "}")
        .value("id", "");
  }
  // The three steps at once: the till's cash session id.
  std::string OpenDay(int64_t opening_cash) {
    RouteToCounter();
    OpenShift();
    return OpenTill(opening_cash);
  }
  // The text of the last refusal the API answered, as its log line keeps it.
  std::string LastRefusal() const {
    auto lines = LogLines("api вернул безопасную ошибку");
    return lines.empty() ? std::string() : lines.back().value("internal_error", "");
  }
  int64_t Count(const std::string& sql) {
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRow(ctx_, sql, {}).Scan(n));
    return n;
  }

  std::string mira_;
  std::string session_employee_;
};

}  // namespace tarvos::pos::api::testing
