// The sync sender's worker with the real client against the loopback fake
// cloud: what leaves the node, with which credential, and how a silent cloud
// or a shutdown ends a send.
#include <gtest/gtest.h>

#include <thread>

#include "platform/logging/memory_sink.h"
#include "tarvos/internal/pos/app/syncsender/testing/sender_fixture.h"
#include "tarvos/internal/pos/infra/cloudsync/client.h"
#include "tarvos/internal/pos/infra/cloudsync/fake_cloud.h"

namespace tarvos::pos::infra::cloudsync {
namespace {

using namespace std::chrono_literals;
using testing::FakeCloud;
using Clock = std::chrono::steady_clock;
namespace logging = ::tarvos::platform::logging;
namespace wire = ::tarvos::pos::domain::wire;

// Tests search for this whole string in request bodies, log lines and the stored error, so it must
// not turn up there by chance.
constexpr std::string_view kToken = "node-secret-token-42";

// A provisioned node's exchange state.
class ProvisionedState final : public syncsender::ExchangeStateService {
 public:
  // Reports zero packages applied whatever it is given, so nothing in a cloud answer changes the
  // node here.
  Result<int64_t> ApplySyncExchangeCloudPackages(const Context&, const std::vector<sync::CloudPackage>&) override {
    return 0;
  }
  // Hands out the same complete state on each call; the token in it is what the requests must show
  // after "Bearer ".
  Result<sync::SyncExchangeState> GetSyncExchangeState(const Context&) override {
    sync::SyncExchangeState state;
    state.node_device_id = "node-1";
    state.restaurant_id = "r1";
    state.auth_token = std::string(kToken);
    return state;
  }
  Status RefreshSyncExchangeState(const Context&) override { return {}; }
};

class WorkerOverHTTPTest : public syncsender::testing::SenderFixture {
 protected:
  // Without a state the worker posts to the edge-events routes; with one it uses the exchange
  // route. The state goes in as a bare pointer, so a test declares it before the worker and it is
  // destroyed after it.
  std::unique_ptr<syncsender::Worker> Start(std::chrono::nanoseconds send_timeout,
                                            syncsender::ExchangeStateService* state = nullptr) {
    syncsender::Config config = FastConfig();
    config.send_timeout = send_timeout;
    config.poll_interval = 10s;
    syncsender::Seams seams;
    // Advancing the fixture's clock moves the worker's time without sleeping. The timeout tests
    // measure real time with Clock instead.
    seams.clock = clock_;
    return std::make_unique<syncsender::Worker>(*port_, state, client_, std::move(config), log_, std::move(seams));
  }
  std::string Status(const std::string& id) { return Row(id).status; }

  // Must stay above client_, whose initialiser asks the running cloud for its URL; members are
  // built in declaration order.
  FakeCloud cloud_;
  // The HTTP client's own limit stays long: the worker's send timeout must end sends.
  Client client_{cloud_.BaseURL() + "/api/v1/sync/edge-events", ::platform::httpclient::Client({.timeout = 30s})};
  std::shared_ptr<::platform::logging::MemorySink> sink_ = std::make_shared<::platform::logging::MemorySink>();
  // Built from sink_, so it follows it. Trace level lets the most detailed lines into the search
  // for the token too.
  std::shared_ptr<logging::Logger> log_ = logging::NewTextLogger(sink_, logging::Level::kTrace);
};

// The number of rows waiting at each pass picks the route: one row before the first pass, two
// before the second.
TEST_F(WorkerOverHTTPTest, OneRowGoesAloneAndSeveralAsABatchWithoutACredential) {
  std::string first = Write("OrderCreated");
  auto worker = Start(2s);
  ASSERT_TRUE(worker->RunOnce(ctx_));
  std::string second = Write("OrderLineAdded"), third = Write("OrderClosed");
  ASSERT_TRUE(worker->RunOnce(ctx_));

  auto got = cloud_.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, "/api/v1/sync/edge-events");
  // A lone row's body is its stored payload text, with no envelope around it.
  EXPECT_EQ(got[0].body, Row(first).payload_json);
  EXPECT_EQ(got[1].path, "/api/v1/sync/edge-events/batch");
  wire::Json items = wire::Json::array();
  // The batch wraps the parsed payloads under "items" in the order written, so swapped rows would
  // fail the comparison.
  for (const auto& id : {second, third}) items.push_back(*wire::Parse(Row(id).payload_json));
  wire::Json body = wire::Json::object();
  body["items"] = items;
  EXPECT_EQ(got[1].body, wire::Marshal(body));
  for (const auto& r : got) {
    EXPECT_FALSE(r.has_authorization) << r.path;
    EXPECT_EQ(r.content_type, "application/json");
  }
  for (const auto& id : {first, second, third}) EXPECT_EQ(Status(id), "sent") << id;
}

TEST_F(WorkerOverHTTPTest, AProvisionedNodeExchangesWithItsBearerTokenAndNoLogLineCarriesIt) {
  ProvisionedState state;
  // Every line of the process too: the outbox service logs the reasons it stores.
  auto previous = logging::Default();
  logging::SetDefault(log_);
  // A destructor puts the process-wide logger back even when an ASSERT leaves the test early;
  // later tests would otherwise log into this sink.
  struct Restore {
    std::shared_ptr<logging::Logger> logger;
    ~Restore() { logging::SetDefault(logger); }
  } restore{previous};
  std::string row = Write("OrderCreated");
  auto worker = Start(2s, &state);
  // A cloud that echoes the credential in its refusals, then one that is down.
  cloud_.Script({{401, "token " + std::string(kToken) + " is revoked"}, {503, "Bearer " + std::string(kToken)}});
  // Passes one and two use up the scripted 401 and 503; the third meets the fake's unscripted
  // answer and gets the row sent.
  for (int i = 0; i < 3; ++i) {
    // As the loop does: a failed iteration is logged with its error.
    worker->RecordIterationResult(worker->RunOnce(ctx_));
    // An hour on the fake clock passes the wait before a retry, so the row is due again on the
    // next pass.
    clock_->Advance(1h);
  }
  auto got = cloud_.Requests();
  ASSERT_EQ(got.size(), 3u);
  for (const auto& r : got) {
    EXPECT_EQ(r.path, "/api/v1/sync/exchange");
    EXPECT_EQ(r.authorization, "Bearer " + std::string(kToken));
    EXPECT_EQ(r.body.find(kToken), std::string::npos) << r.body;
  }
  EXPECT_EQ(Status(row), "sent");
  // With no lines at all the loop below would pass without checking anything.
  ASSERT_FALSE(sink_->Lines().empty());
  bool logged_refusal = false;
  for (const auto& line : sink_->Lines()) {
    EXPECT_EQ(line.find(kToken), std::string::npos) << line;
    logged_refusal = logged_refusal || line.find("HTTP 401") != std::string::npos;
  }
  EXPECT_TRUE(logged_refusal) << "the refusal is logged, only without the token";
  EXPECT_EQ(Row(row).last_error.value_or("").find(kToken), std::string::npos);
}

TEST_F(WorkerOverHTTPTest, ACloudThatNeverAnswersEndsAtTheSendTimeout) {
  std::string row = Write("OrderCreated");
  auto worker = Start(300ms);
  cloud_.Script({{.stall = true}});
  auto start = Clock::now();
  auto st = worker->RunOnce(ctx_);
  auto took = Clock::now() - start;
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(::platform::kDeadlineExceeded)) << st.error().Text();
  // The lower bound leaves 50 ms of slack under the 300 ms limit; the upper one is far below the
  // client's 30 s, so only the worker's limit can explain the end.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 5s);
  // The row must be neither sent nor still leased, so that a later pass can take it, and the
  // failed send counts as one attempt.
  EXPECT_NE(Status(row), "sent");
  EXPECT_NE(Status(row), "processing");
  EXPECT_EQ(Row(row).attempts, 1);
}

TEST_F(WorkerOverHTTPTest, ShutdownDuringASendEndsItAtOnce) {
  std::string row = Write("OrderCreated");
  // Both the worker's and the client's limits are 30 s here, so an end within 2 s can come only
  // from the cancel.
  auto worker = Start(30s);
  cloud_.Script({{.stall = true}});
  auto [run_ctx, cancel] = ::platform::Context::WithCancel(ctx_);
  std::thread run([&, c = run_ctx] { worker->Run(c); });
  // Cancelling only after the request has arrived makes sure a send is under way, not an idle
  // worker.
  ASSERT_TRUE(cloud_.WaitForRequests(1, 10s));
  auto start = Clock::now();
  cancel();
  // Once joined, Run has returned and made its last change to the row, so the status reads below
  // are settled.
  run.join();
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_NE(Status(row), "sent");
  EXPECT_NE(Status(row), "processing") << "the lease goes back at shutdown";
}

}  // namespace
}  // namespace tarvos::pos::infra::cloudsync
