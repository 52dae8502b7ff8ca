/*
 * Exercises the mobile-access endpoint through two routers that share one database. The fixture's
 * own router has no resolver and shows the fallback answer, while the second has a resolver fed by
 * fake network adapters. Requests pass through the full route, including the session check, and
 * the provider's scan count shows whether the adapters were really read.
 */
#include <gtest/gtest.h>

#include "tarvos/internal/pos/api/testing/api_fixture.h"
#include "tarvos/internal/pos/app/mobileaccess/fake_provider_test.h"

namespace tarvos::pos::api {
namespace {

namespace http = ::tarvos::platform::http;
namespace mobileaccess = ::tarvos::pos::app::mobileaccess;
using mobileaccess::testing::Iface;
using mobileaccess::testing::kLAN;

// The fixture's facade again, now holding a resolver over fake interfaces:
// two equal Ethernet adapters.
class MobileAccessRoutesTest : public testing::ApiFixture {
 protected:
  // The base SetUp must run first, because the second service is built from its repo_, tx_, ids_
  // and clock_.
  void SetUp() override {
    ApiFixture::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the lines below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    provider_->Set({Iface(4, "Ethernet", kLAN, {"192.168.1.10/24"}), Iface(5, "Ethernet 2", kLAN, {"192.168.2.10/24"})});
    // The resolver gets a clock of its own, set to the fixture's time at this moment. Moving
    // clock_ later does not age the resolver's snapshot.
    auto clock = std::make_shared<::platform::clock::FakeClock>(clock_.Now());
    resolver_ = std::make_unique<mobileaccess::Resolver>(mobileaccess::Config{}, nullptr,
                                                         provider_, clock);
    ::tarvos::pos::app::facade::ServiceOptions options;
    // The options carry a bare pointer, so resolver_ has to outlive the service that uses it.
    options.mobile_access_resolver = resolver_.get();
    with_resolver_ = ::tarvos::pos::app::facade::NewServiceWithOptions(
        ::tarvos::pos::app::facade::RepositoriesOf(*repo_), *tx_, ids_, clock_, std::move(options));
    resolver_router_ = NewRouter(*with_resolver_, {});
  }

  http::Recorder ServeWithResolver(http::Request request) {
    http::Recorder w;
    resolver_router_->Serve(request, w);
    return w;
  }

  std::shared_ptr<mobileaccess::testing::FakeProvider> provider_ =
      std::make_shared<mobileaccess::testing::FakeProvider>();
  // Members are destroyed in reverse order, so the router goes first, then the service, then this
  // resolver. Keep the declarations in this order.
  std::unique_ptr<mobileaccess::Resolver> resolver_;
  std::unique_ptr<::tarvos::pos::app::facade::Service> with_resolver_;
  std::unique_ptr<http::Router> resolver_router_;
};

// A node header alone is not enough. The request is turned away with 401 before any adapter is
// scanned.
TEST_F(MobileAccessRoutesTest, NeedsASession) {
  auto anonymous = ServeWithResolver(Req("GET", "/api/v1/system/mobile-access", "", {{"X-Node-Device-ID", "node"}}));
  EXPECT_EQ(anonymous.Code(), 401) << anonymous.Body();
  EXPECT_EQ(provider_->Scans(), 0);
}

TEST_F(MobileAccessRoutesTest, WithoutResolverNotRefreshed) {
  std::string session = Login();
  auto w = Serve(Req("GET", "/api/v1/system/mobile-access", "", Operator(session)));
  ASSERT_EQ(w.Code(), 200) << w.Body();
  auto body = Body(w);
  EXPECT_EQ(body["status"], "unavailable");
  EXPECT_EQ(body["reason_code"], "not_refreshed");
  EXPECT_TRUE(body["recommended_endpoint_id"].is_null());
  ASSERT_EQ(body["endpoints"].size(), 1u);
  EXPECT_EQ(body["endpoints"][0]["status"], "planned");
}

// With two equal adapters the plain request is ambiguous, though the first endpoint is still
// recommended. The three endpoints are one for each adapter plus the cloud relay at the end.
TEST_F(MobileAccessRoutesTest, TheAddressTheRequestArrivedOnWins) {
  std::string session = Login();
  http::Request plain = Req("GET", "/api/v1/system/mobile-access", "", Operator(session));
  auto ambiguous = ServeWithResolver(plain);
  ASSERT_EQ(ambiguous.Code(), 200) << ambiguous.Body();
  auto body = Body(ambiguous);
  EXPECT_EQ(body["status"], "ambiguous");
  EXPECT_EQ(body["reason_code"], "multiple_equal_candidates");
  ASSERT_EQ(body["endpoints"].size(), 3u);
  EXPECT_EQ(body["recommended_endpoint_id"], body["endpoints"][0]["id"]);
  EXPECT_EQ(body["endpoints"][2]["id"], "cloud-relay");

  // The second form is the same IPv4 address mapped into IPv6, and it must match the same adapter.
  // Both forms pick index 1, the adapter that loses when no local address is known.
  for (std::string local : {"192.168.2.10:8080", "[::ffff:192.168.2.10]:8080"}) {
    http::Request r = Req("GET", "/api/v1/system/mobile-access", "", Operator(session));
    r.local_addr = local;
    auto w = ServeWithResolver(r);
    ASSERT_EQ(w.Code(), 200) << w.Body();
    auto chosen = Body(w);
    EXPECT_EQ(chosen["status"], "ready") << local;
    EXPECT_EQ(chosen["reason_code"], "request_local_address") << local;
    EXPECT_EQ(chosen["recommended_endpoint_id"], chosen["endpoints"][1]["id"]) << local;
    EXPECT_EQ(chosen["endpoints"][1]["checker_url"], "http://192.168.2.10:8080/mobile/checker");
  }
  // The snapshot was fresh for every read after the first.
  EXPECT_EQ(provider_->Scans(), 1);
}

}  // namespace
}  // namespace tarvos::pos::api
