// The sync exchange end to end below the process: the worker, the facade as
// its exchange state over the real store, the HTTP client and the loopback
// fake cloud. What the node asks for, and what becomes of what it gets back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tarvos/internal/pos/app/facade/service.h"
#include "tarvos/internal/pos/app/mastersync/cafe_package.h"
#include "tarvos/internal/pos/app/syncsender/testing/sender_fixture.h"
#include "tarvos/internal/pos/infra/cloudsync/client.h"
#include "tarvos/internal/pos/infra/cloudsync/fake_cloud.h"

namespace tarvos::pos::infra::cloudsync {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace device = ::tarvos::pos::domain::device;
namespace facade = ::tarvos::pos::app::facade;

// Stored with the provisioning row in SetUp and expected back as the bearer credential; the tests
// also search the body for it.
constexpr std::string_view kExchangeToken = "exchange-node-token-7d";

// A menu package of the café's espresso at a price, as the cloud sends it.
std::string EspressoPackage(int64_t version, int64_t price) {
  Json espresso = {{"id", "menu-espresso"},   {"catalog_item_id", "item-espresso"},
                   {"name", "Espresso"},      {"price", price},
                   {"currency", "EUR"},       {"tax_profile_id", "tax-vat-standard"},
                   {"runtime_status", "available"}, {"active", true}};
  // The checkpoint follows from the version: version 3 gives "menu:3", which the next pull must
  // send back once the package is applied.
  return Json{{"stream_name", "menu"},
              {"node_device_id", "edge-demo-01"},
              {"restaurant_id", "rest-demo"},
              {"sync_mode", "incremental"},
              {"cloud_version", version},
              {"checkpoint_token", "menu:" + std::to_string(version)},
              {"payload_json", {{"menu_items", Json::array({espresso})}}}}
      .dump();
}

// The café applied, the node provisioned with its token.
class ExchangeOverHTTPTest : public syncsender::testing::SenderFixture {
 protected:
  void SetUp() override {
    SenderFixture::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so without this check the
    // lines below would use a fixture that is half built.
    if (HasFatalFailure()) return;
    facade_ = facade::NewServiceWithOptions(facade::RepositoriesOf(*repo_), *tx_, ids_, *clock_, {});
    // Seeds the starting point the tests count from: the menu stream at version 1 and the espresso
    // at 250.
    auto applied = facade_->ApplyMasterData(ctx_, app::mastersync::testing::CafePackage());
    ASSERT_TRUE(applied) << applied.error().Text();
    device::EdgeProvisioningState row;
    row.id = std::string(device::kProvisioningStateID);
    row.node_device_id = "edge-demo-01";
    row.restaurant_id = "rest-demo";
    row.status = std::string(device::kProvisioningPaired);
    // The worker is not handed the token; it has to reach the Authorization header from this
    // stored row, by way of the facade.
    row.credentials_token = std::string(kExchangeToken);
    row.created_at = row.updated_at = clock_->Now();
    ASSERT_TRUE(repo_->UpsertEdgeProvisioningState(ctx_, row));

    syncsender::Config config = FastConfig();
    config.send_timeout = 5s;
    // Two packages in one answer count as a burst, the smallest number that shows a pull being
    // forced at once.
    config.cloud_package_burst_threshold = 2;
    syncsender::Seams seams;
    // Shares the fixture's clock, so a test can move the worker's time forward without sleeping.
    seams.clock = clock_;
    worker_ = std::make_unique<syncsender::Worker>(*port_, facade_.get(), client_, std::move(config), nullptr,
                                                   std::move(seams));
  }
  int64_t EspressoPrice() {
    auto item = repo_->GetMenuItem(ctx_, "menu-espresso");
    EXPECT_TRUE(item) << item.error().Text();
    // The -1 matches no expected price, so a missing item fails the caller's comparison as well.
    return item ? item->price : -1;
  }
  // The "streams" entry of one stream in an exchange body.
  static Json StreamEntry(const Json& body, std::string_view stream) {
    for (const auto& entry : body.at("streams")) {
      if (entry.value("stream_name", "") == stream) return entry;
    }
    // A null value equals none of the expected objects, so a stream missing from the request fails
    // the comparison.
    return Json();
  }

  // The order of these members matters: client_ takes its URL from cloud_, which must be listening
  // by then, and worker_ comes last so that it is destroyed before the facade whose raw pointer it
  // was given.
  testing::FakeCloud cloud_;
  Client client_{cloud_.BaseURL() + "/api/v1/sync/edge-events", ::platform::httpclient::Client({.timeout = 30s})};
  std::unique_ptr<facade::Service> facade_;
  std::unique_ptr<syncsender::Worker> worker_;
};

// Runs the worker three times: a pull that brings two packages, a forced pull that brings none,
// and a run that posts nothing.
TEST_F(ExchangeOverHTTPTest, APurePullOffersEveryStreamAndTwoPackagesBringAFurtherPullAtOnce) {
  // Two packages of one stream: applied in the order received.
  cloud_.OfferPackages({EspressoPackage(2, 280), EspressoPackage(3, 290)});
  ASSERT_TRUE(worker_->RunOnce(ctx_));

  auto got = cloud_.Requests();
  // One run makes one exchange; the further pull belongs to the next run.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/api/v1/sync/exchange");
  EXPECT_EQ(got[0].authorization, "Bearer " + std::string(kExchangeToken));
  EXPECT_EQ(got[0].body.find(kExchangeToken), std::string::npos) << "the token travels only as the credential";
  Json body = Json::parse(got[0].body);
  EXPECT_EQ(body.value("protocol_version", ""), "sync_exchange.v1");
  EXPECT_EQ(body.value("node_device_id", ""), "edge-demo-01");
  EXPECT_EQ(body.value("restaurant_id", ""), "rest-demo");
  ASSERT_TRUE(body.contains("edge_events"));
  EXPECT_EQ(body["edge_events"], Json::array()) << "a pure pull carries an empty list";
  std::vector<std::string> streams;
  for (const auto& entry : body.at("streams")) streams.push_back(entry.value("stream_name", ""));
  // The comparison covers the order as well as the names, so adding or moving a stream in the
  // request means changing this list.
  EXPECT_EQ(streams, (std::vector<std::string>{"currencies", "restaurants", "devices", "staff", "floor", "catalog",
                                               "menu", "pricing_policy", "recipes", "inventory_reference",
                                               "proposal_feedback", "receipt_templates", "printers", "sales_points",
                                               "restaurant_sections", "payment_methods"}));
  // The position left by the seeded café: the request reports what the store holds, before any
  // package of this test.
  EXPECT_EQ(StreamEntry(body, "menu"), (Json{{"stream_name", "menu"},
                                             {"last_cloud_version", 1},
                                             {"checkpoint_token", "rest-demo:snapshot:1"}}));

  // Version 2 set 280 and version 3 set 290; ending at 290 shows that the later one was applied
  // last.
  EXPECT_EQ(EspressoPrice(), 290);
  EXPECT_TRUE(worker_->ForceCloudPull()) << "two packages: the cloud may hold more";

  // The next iteration pulls at once, from the point the packages left.
  ASSERT_TRUE(worker_->RunOnce(ctx_));
  got = cloud_.Requests();
  ASSERT_EQ(got.size(), 2u);
  // Version 3 with "menu:3" proves that the position was saved with the packages; asking from
  // version 1 again would fetch them twice.
  EXPECT_EQ(StreamEntry(Json::parse(got[1].body), "menu"),
            (Json{{"stream_name", "menu"}, {"last_cloud_version", 3}, {"checkpoint_token", "menu:3"}}));
  // The fake hands out offered packages once, so the second answer was empty, below the threshold
  // of two, and the force is dropped.
  EXPECT_FALSE(worker_->ForceCloudPull());
  ASSERT_TRUE(worker_->RunOnce(ctx_));
  EXPECT_EQ(cloud_.Requests().size(), 2u) << "then pure pulls wait for the pull interval";
}

// The refused answer holds an acknowledgement and a package that would both be good under the
// expected protocol, so any trace of either in the store means it was used despite the version.
TEST_F(ExchangeOverHTTPTest, AnAnswerOfAnotherProtocolLeavesTheRowsRetryableAndItsPackagesUnapplied) {
  std::string row = Write("OrderCreated");
  Json answer = {{"protocol_version", "sync_exchange.v2"},
                 {"status", "ok"},
                 {"edge_acks", {{{"client_item_id", row}, {"status", "accepted"}, {"ack", {{"status", "accepted"}}}}}},
                 {"cloud_packages", {Json::parse(EspressoPackage(2, 280))}}};
  // Scripted once: the retry at the end gets the fake's ordinary acknowledgement.
  cloud_.Script({{200, answer.dump()}});
  EXPECT_FALSE(worker_->RunOnce(ctx_));

  Json body = Json::parse(cloud_.Requests().at(0).body);
  ASSERT_EQ(body.at("edge_events").size(), 1u);
  EXPECT_EQ(body["edge_events"][0].value("client_item_id", ""), row);
  auto stored = Row(row);
  // The client marks this error NonRetryable, yet the row must stay pending: the fault lies in the
  // answer, not in the event. The attempt is still counted and its reason stored.
  EXPECT_EQ(stored.status, "pending");
  EXPECT_EQ(stored.attempts, 1);
  EXPECT_EQ(stored.last_error.value_or(""), "cloud exchange protocol_version is unsupported");
  // Still the seeded price; 280 would mean the refused package was applied.
  EXPECT_EQ(EspressoPrice(), 250);

  // Moves the shared clock on so that the failed row is due again; the same row then goes out and
  // is acknowledged.
  clock_->Advance(1h);
  ASSERT_TRUE(worker_->RunOnce(ctx_));
  EXPECT_EQ(Row(row).status, "sent");
}

}  // namespace
}  // namespace tarvos::pos::infra::cloudsync
