/*
 * Runs the point-of-sale facade against the fixture's SQLite repository, checking event access,
 * version reporting, mobile access defaults and cloud provisioning. The shared fixture seeds two
 * employees with different permissions and builds one facade over the same repository the tests
 * write to. Tests either call that facade or, for provisioning, build their own with a counting
 * cloud client, so results reflect rows stored through SQL or the outbox.
 */
#include "tarvos/internal/pos/app/facade/service.h"

#include <gtest/gtest.h>

#include "platform/clock/fake_clock.h"
#include "platform/idgen/uuid_generator.h"
#include "tarvos/internal/pos/app/shared/outbox_writer.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"
#include "tarvos/internal/pos/infra/sqlite/testing/repository_fixture.h"

namespace tarvos::pos::app::facade {
namespace {

namespace domain = ::tarvos::pos::domain;

class FacadeTest : public ::tarvos::pos::infra::sqlite::testing::RepositoryFixture {
 protected:
  // The base SetUp goes first because the rest relies on its repo_, tx_ and Exec. Roles, employees
  // and sessions are then inserted in that order, so each row refers to ids that already exist.
  void SetUp() override {
    RepositoryFixture::SetUp();
    ServiceOptions options;
    options.module_version = "0.1.26";
    // Capturing this makes the callback read cloud_version_ at call time, so a test can change the
    // version after the facade is built.
    options.cloud_version = [this] { return cloud_version_; };
    facade_ = NewServiceWithOptions(RepositoriesOf(*repo_), *tx_, ids_, clock_, std::move(options));
    const std::string t = "'2026-01-01T00:00:00Z'";
    // The permission entry for pos.sync.view is what separates the two roles: admin has it set to
    // true, waiter has an empty object.
    Exec("INSERT INTO roles (id, name, permissions_json, active, created_at, updated_at) VALUES "
         "('admin', 'Admin', '{\"pos.sync.view\":true}', 1, " + t + ", " + t + "), "
         "('waiter', 'Waiter', '{}', 1, " + t + ", " + t + ")");
    Exec("INSERT INTO employees (id, restaurant_id, role_id, name, active, created_at, updated_at) VALUES "
         "('boss', 'r1', 'admin', 'Boss', 1, " + t + ", " + t + "), ('anna', 'r1', 'waiter', 'Anna', 1, " + t + ", " +
         t + ")");
    Exec("INSERT INTO auth_sessions (id, restaurant_id, device_id, node_device_id, client_device_id, employee_id, "
         "status, started_at, last_seen_at, created_at, updated_at) VALUES "
         "('s-boss', 'r1', 'node', 'node', 'pos-1', 'boss', 'active', 't', 't', 't', 't'), "
         "('s-anna', 'r1', 'node', 'node', 'pos-1', 'anna', 'active', 't', 't', 't', 't')");
  }
  // The device ids must stay equal to those in the seeded auth_sessions rows, and callers must
  // pass a matching pair such as "s-boss" with "boss".
  shared::CommandMeta Meta(std::string session, std::string employee) {
    shared::CommandMeta meta;
    meta.node_device_id = "node";
    meta.client_device_id = "pos-1";
    meta.session_id = std::move(session);
    meta.actor_employee_id = std::move(employee);
    return meta;
  }

  ::platform::clock::FakeClock clock_;
  ::platform::idgen::UUIDGenerator ids_;
  std::string cloud_version_;
  // Declared last so that it is destroyed first, while the clock, id generator and version string
  // it was built with still exist.
  std::unique_ptr<Service> facade_;
};

TEST_F(FacadeTest, LocalEventsNeedTheSyncViewPermission) {
  shared::OutboxWrite write;
  write.meta.node_device_id = "node";
  write.aggregate_type = "Order";
  write.aggregate_id = "o1";
  write.event_type = "OrderCreated";
  ASSERT_TRUE(tx_->WithinTx(ctx_, [&](const ::platform::Context& c) {
    return shared::WriteOutbox(c, *repo_, *repo_, ids_, clock_, write);
  }));
  // The spaces around the event type are deliberate: the single stored OrderCreated event must
  // still be found.
  auto listed = facade_->ListLocalEventsAsOperator(ctx_, 10, " OrderCreated ", Meta("s-boss", "boss"));
  ASSERT_TRUE(listed) << listed.error().Text();
  EXPECT_EQ(listed->size(), 1u);
  auto denied = facade_->ListLocalEventsAsOperator(ctx_, 10, "", Meta("s-anna", "anna"));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().Text(), "forbidden: permission pos.sync.view is required");
  // The count takes no command meta, so it succeeds without an operator session.
  EXPECT_EQ(facade_->CountLocalEvents(ctx_).value(), 1);
}

TEST_F(FacadeTest, VersionsAreReportedTrimmed) {
  EXPECT_EQ(facade_->ModuleVersion(), "0.1.26");
  EXPECT_EQ(facade_->CloudVersion(), "");
  cloud_version_ = " 2.4.0 ";
  EXPECT_EQ(facade_->CloudVersion(), "2.4.0");
}

TEST_F(FacadeTest, MobileAccessWithoutResolverIsNotRefreshed) {
  auto view = facade_->MobileAccessConfig(ctx_, mobileaccess::IP::Parse("192.168.1.20"));
  EXPECT_EQ(view.status, "unavailable");
  EXPECT_EQ(view.reason_code, "not_refreshed");
  EXPECT_EQ(view.source, "auto_detected");
  EXPECT_FALSE(view.recommended_endpoint_id);
  // Asserted rather than expected, because the checks below index endpoints[0].
  ASSERT_EQ(view.endpoints.size(), 1u);
  EXPECT_EQ(view.endpoints[0].id, "cloud-relay");
  EXPECT_EQ(view.cloud_relay_status, "planned");
  EXPECT_EQ(view.endpoints[0].relay_health, "not_configured");
}

// Counts what the provisioning step asks the cloud; every assignment waits.
class CountingCloud final : public provisioning::CloudClient {
 public:
  // Every poll answers "pending", so a provisioning step cannot move on to an assignment.
  Result<provisioning::CloudAssignmentStatus> AssignmentStatus(const Context&, std::string_view,
                                                               std::string_view) override {
    ++polls;
    return provisioning::CloudAssignmentStatus{.status = "pending"};
  }
  Result<mastersync::ApplyMasterDataCommand> DownloadSnapshot(const Context&, std::string_view,
                                                              std::string_view) override {
    return std::unexpected(::platform::Error("not expected"));
  }
  Result<provisioning::CloudRegisterResponse> RegisterDevice(const Context&, std::string_view,
                                                             const provisioning::CloudRegisterRequest&) override {
    ++registrations;
    return provisioning::CloudRegisterResponse{};
  }
  int polls = 0;
  int registrations = 0;
};

// Each row gives a stored status, the expected cloud calls and the status afterwards. For example,
// "error" registers once, polls once, gets "pending" and ends as "pending_admin_approval", while
// "assigned_downloading_snapshot" makes neither call and stays unchanged.
TEST_F(FacadeTest, TheProvisioningStepRegistersPollsOrWaitsByTheStoredStatus) {
  struct Case {
    std::string stored;
    int registrations, polls;
    std::string after;
  } cases[] = {
      {"not_configured", 1, 1, "pending_admin_approval"},
      {"error", 1, 1, "pending_admin_approval"},
      {"pending_admin_approval", 0, 1, "pending_admin_approval"},
      {"assigned_downloading_snapshot", 0, 0, "assigned_downloading_snapshot"},
  };
  for (const auto& c : cases) {
    // A new client per case starts both counters at zero. It is declared before the facade because
    // the options keep only a pointer to it.
    CountingCloud cloud;
    ServiceOptions options;
    options.cloud_base_url = "https://cloud.test";
    options.cloud_device_client = &cloud;
    auto facade = NewServiceWithOptions(RepositoriesOf(*repo_), *tx_, ids_, clock_, std::move(options));
    // Clears the previous case's row; the status read that follows creates a new one, without
    // which the UPDATE would have nothing to change.
    Exec("DELETE FROM edge_provisioning_state");
    ASSERT_TRUE(facade->GetProvisioningStatus(ctx_));  // a fresh row, not yet registered
    Exec("UPDATE edge_provisioning_state SET status = '" + c.stored + "'");
    auto step = facade->MaintainCloudProvisioning(ctx_, "https://cloud.test", "Bar", "0.1.26");
    ASSERT_TRUE(step) << c.stored << ": " << step.error().Text();
    EXPECT_EQ(step->status, c.after) << c.stored;
    EXPECT_EQ(cloud.registrations, c.registrations) << c.stored;
    EXPECT_EQ(cloud.polls, c.polls) << c.stored;
  }
}

}  // namespace
}  // namespace tarvos::pos::app::facade
