/*
 * Drives the pairing service through the SQLite repository supplied by the base fixture, and
 * checks both what it returns and which rows it leaves behind. Every test starts unpaired, with
 * the same restaurants, roles, employees and sessions already stored. Repeats, refusals and moves
 * are then told apart by row counts: one identity row at most, and one more event only when a
 * pairing takes effect. The clock is a fake that moves only when a test advances it, so times can
 * be compared exactly.
 */
#include "tarvos/internal/pos/app/device/service.h"

#include <gtest/gtest.h>

#include "platform/clock/fake_clock.h"
#include "platform/clock/rfc3339.h"
#include "platform/idgen/uuid_generator.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"
#include "tarvos/internal/pos/infra/sqlite/testing/repository_fixture.h"

namespace tarvos::pos::app::device {
namespace {

namespace domain = ::tarvos::pos::domain;
namespace clock = ::platform::clock;
using namespace std::chrono_literals;

class PairingServiceTest : public ::tarvos::pos::infra::sqlite::testing::RepositoryFixture {
 protected:
  // The base SetUp has to run first, because the service is built on the repository and
  // transaction manager that the base holds, and the seed rows go into its database.
  void SetUp() override {
    RepositoryFixture::SetUp();
    // Later than the seeded timestamps, so a time taken from the clock can't be mistaken for a
    // seeded one.
    clock_.Set(*clock::ParseRFC3339("2026-12-15T10:00:00Z"));
    // One repository object fills all five ports, so what the service writes through one port can
    // be read back through another.
    service_ = std::make_unique<Service>(DevicePorts{*repo_, *repo_, *repo_, *repo_, *repo_}, *tx_, ids_, clock_);
    const std::string t = "'2026-01-01T00:00:00Z'";
    // R2 is stored inactive on purpose: it is the target of the move and of the test that pairs
    // with an inactive restaurant.
    Exec("INSERT INTO restaurants (id, name, timezone, currency, active, created_at, updated_at) VALUES "
         "('R1', 'One', 'UTC', 'EUR', 1, " + t + ", " + t + "), "
         "('R2', 'Two', 'UTC', 'EUR', 0, " + t + ", " + t + ")");
    // Only the admin role holds the permission that moving a paired node asks for. The waiter role
    // has another permission, so its refusal shows that the right one is looked for.
    Exec("INSERT INTO roles (id, name, permissions_json, active, created_at, updated_at) VALUES "
         "('admin', 'Admin', '{\"organization.manage\":true}', 1, " + t + ", " + t + "), "
         "('waiter', 'Waiter', '{\"pos.order.create\":true}', 1, " + t + ", " + t + ")");
    Exec("INSERT INTO employees (id, restaurant_id, role_id, name, pin_hash, active, created_at, updated_at) VALUES "
         "('boss', 'R1', 'admin', 'Boss', '', 1, " + t + ", " + t + "), "
         "('anna', 'R1', 'waiter', 'Anna', '', 1, " + t + ", " + t + ")");
    // Both sessions are active and name node N1 and client pos-1, as OperatorMeta does. A refusal
    // therefore comes from the employee, the role or a blank session id and not from the device.
    Exec("INSERT INTO auth_sessions (id, restaurant_id, device_id, node_device_id, client_device_id, employee_id, "
         "status, started_at, last_seen_at, created_at, updated_at) VALUES "
         "('s-boss', 'R1', 'N1', 'N1', 'pos-1', 'boss', 'active', " + t + ", " + t + ", " + t + ", " + t + "), "
         "('s-anna', 'R1', 'N1', 'N1', 'pos-1', 'anna', 'active', " + t + ", " + t + ", " + t + ", " + t + ")");
  }

  // The ids can stand inside the code text, as in "ZRPOS:R1:N1", or be given beside it, in which
  // case the text may be free.
  static PairEdgeNodeCommand Code(std::string code, std::string restaurant = "", std::string node = "") {
    return {std::move(code), std::move(restaurant), std::move(node)};
  }
  static shared::CommandMeta OperatorMeta(std::string employee, std::string session) {
    shared::CommandMeta meta;
    meta.node_device_id = "N1";
    meta.client_device_id = "pos-1";
    meta.actor_employee_id = std::move(employee);
    meta.session_id = std::move(session);
    // The origin must be the edge device one, since some other origins pass the operator gate
    // without a session.
    meta.origin = std::string(shared::kOriginEdgeDevice);
    return meta;
  }
  int64_t Count(const std::string& sql) {
    // Starts at a value no count can have, so a query that yields nothing doesn't pass for an
    // empty table.
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRow(ctx_, sql, {}).Scan(n));
    return n;
  }
  // Takes one number for both event tables, because a pairing writes its event to the outbox and
  // to the local log together.
  void ExpectRows(int64_t identities, int64_t devices, int64_t events) {
    EXPECT_EQ(Count("SELECT count(*) FROM edge_node_identity"), identities);
    EXPECT_EQ(Count("SELECT count(*) FROM devices"), devices);
    EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox"), events);
    EXPECT_EQ(Count("SELECT count(*) FROM local_event_log"), events);
  }

  clock::FakeClock clock_;
  ::platform::idgen::UUIDGenerator ids_;
  std::unique_ptr<Service> service_;
};

TEST_F(PairingServiceTest, UnpairedNodeReadsAsNotPaired) {
  auto status = service_->GetPairingStatus(ctx_);
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_FALSE(status->paired);
  EXPECT_FALSE(status->identity);
  EXPECT_EQ(status->node_device_id, "");
  EXPECT_EQ(status->restaurant_id, "");
}

TEST_F(PairingServiceTest, PairingWritesIdentityDeviceAndOneLocalOnlyEvent) {
  // The prefix is in lower case here, which shows that its case doesn't matter to the parser.
  auto identity = service_->PairEdgeNode(ctx_, Code("zrpos:R1:N1"));
  ASSERT_TRUE(identity) << identity.error().Text();
  EXPECT_EQ(identity->id, "local");
  EXPECT_EQ(identity->status, "paired");
  EXPECT_EQ(identity->pairing_code_hash, PairingCodeVerifier("zrpos:R1:N1", "R1", "N1"));
  EXPECT_EQ(identity->paired_at, clock_.Now());

  auto status = service_->GetPairingStatus(ctx_);
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_TRUE(status->paired);
  EXPECT_EQ(status->restaurant_id, "R1");
  EXPECT_EQ(status->node_device_id, "N1");
  ASSERT_TRUE(status->identity);
  EXPECT_EQ(status->identity->pairing_code_hash, identity->pairing_code_hash);

  auto device = repo_->GetDevice(ctx_, "N1");
  ASSERT_TRUE(device) << device.error().Text();
  EXPECT_EQ(device->restaurant_id, "R1");
  EXPECT_EQ(device->device_code, "EDGE-NODE");
  EXPECT_EQ(device->type, "edge-node");
  EXPECT_TRUE(device->active);

  auto outbox = repo_->ListOutbox(ctx_, 10);
  ASSERT_TRUE(outbox);
  ASSERT_EQ(outbox->size(), 1u);
  const auto& row = (*outbox)[0];
  EXPECT_EQ(row.command_type, "EdgeNodePaired");
  EXPECT_EQ(row.sync_direction, "local_only");
  EXPECT_EQ(row.origin, "edge_device");
  EXPECT_EQ(row.aggregate_type, "EdgeNode");
  EXPECT_EQ(row.aggregate_id, "N1");
  // Matches only the inner part of the payload, down to the order of its keys, and leaves the
  // surrounding envelope fields open.
  EXPECT_NE(row.payload_json.find("\"payload\":{\"origin\":\"edge_device\",\"data\":{\"node_device_id\":\"N1\","
                                  "\"restaurant_id\":\"R1\"}}"),
            std::string::npos)
      << row.payload_json;
  auto events = repo_->ListLocalEvents(ctx_, 10, "EdgeNodePaired");
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  // The log must hold the same text as the outbox, byte for byte.
  EXPECT_EQ((*events)[0].payload_json, row.payload_json);
}

TEST_F(PairingServiceTest, VerifierKeyComesFromTheOptions) {
  struct Case {
    // A key of two spaces counts as blank and gives the built-in key, while "site key" is used as
    // it stands.
    std::string option;
    std::string key;
  } cases[] = {{"site key", "site key"}, {"  ", std::string(kDefaultPairingVerifierKey)}};
  for (const auto& c : cases) {
    // Makes each round a first pairing. With the row left in place, the second round would be
    // answered from the store with the hash made under the first key.
    Exec("DELETE FROM edge_node_identity");
    Service service(DevicePorts{*repo_, *repo_, *repo_, *repo_, *repo_}, *tx_, ids_, clock_, {c.option});
    auto identity = service.PairEdgeNode(ctx_, Code("ZRPOS:R1:N1"));
    ASSERT_TRUE(identity) << identity.error().Text();
    EXPECT_EQ(identity->pairing_code_hash, PairingCodeVerifier("ZRPOS:R1:N1", "R1", "N1", c.key)) << c.option;
  }
}

// The last two cases pass the format check and fail on the lookup: R3 was never stored, and "r1"
// shows that ids, unlike the prefix, are case-sensitive.
TEST_F(PairingServiceTest, RefusedPairingsWriteNothing) {
  struct Case {
    PairEdgeNodeCommand command;
    std::string want;
  } cases[] = {
      {Code("ZRPOS:R1:N1:extra"),
       "invalid domain operation: MVP pairing code must be ZRPOS:<restaurant_id>:<node_device_id>"},
      {Code("ZRPOS:<restaurant_id>:<node_device_id>"),
       "invalid domain operation: pairing_code must contain real ids, not placeholders"},
      {Code("ZRPOS:R3:N1"), "invalid domain operation: pairing_code references unknown restaurant_id"},
      {Code("ZRPOS:r1:N1"), "invalid domain operation: pairing_code references unknown restaurant_id"},
  };
  for (const auto& c : cases) {
    auto got = service_->PairEdgeNode(ctx_, c.command);
    ASSERT_FALSE(got) << c.command.pairing_code;
    EXPECT_TRUE(got.error().Is(domain::ErrInvalidOperation));
    EXPECT_EQ(got.error().Text(), c.want);
  }
  ExpectRows(0, 0, 0);
}

TEST_F(PairingServiceTest, RepeatWithTheSameIdsAnswersTheStoredIdentity) {
  auto first = service_->PairEdgeNode(ctx_, Code("ZRPOS:R1:N1"));
  ASSERT_TRUE(first) << first.error().Text();
  // With the clock an hour on, a rewritten pairing time would differ from the first one.
  clock_.Advance(1h);
  // Same ids, another code text: still the stored identity, verifier included.
  auto again = service_->PairEdgeNode(ctx_, Code("anything", "R1", "N1"));
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->paired_at, first->paired_at);
  EXPECT_EQ(again->pairing_code_hash, first->pairing_code_hash);
  ExpectRows(1, 1, 1);
}

TEST_F(PairingServiceTest, InactiveRestaurantCountsAndAMasterDataDeviceIsKept) {
  // The node's device row exists before pairing and belongs to R2, with a code and name that
  // pairing would not choose itself.
  Exec("INSERT INTO devices (id, restaurant_id, device_code, name, type, active, registered_at, created_at, "
       "updated_at) VALUES ('N1', 'R2', 'MD-1', 'From master data', 'edge', 1, '2026-01-01T00:00:00Z', "
       "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
  auto identity = service_->PairEdgeNode(ctx_, Code("free text", "R2", "N1"));
  ASSERT_TRUE(identity) << identity.error().Text();
  EXPECT_EQ(identity->restaurant_id, "R2");
  auto device = repo_->GetDevice(ctx_, "N1");
  ASSERT_TRUE(device);
  EXPECT_EQ(device->device_code, "MD-1");
  EXPECT_EQ(device->name, "From master data");
  // The device count stays at one because the existing row was used and no second one added.
  ExpectRows(1, 1, 1);
}

TEST_F(PairingServiceTest, RepairingNeedsAnOperatorWhoManagesTheOrganization) {
  auto first = service_->PairEdgeNode(ctx_, Code("ZRPOS:R1:N1"));
  ASSERT_TRUE(first) << first.error().Text();
  clock_.Advance(1h);

  struct Refusal {
    const char* name;
    // An empty value selects the overload that takes no operator at all, which must refuse the
    // move just as a blank session does.
    std::optional<shared::CommandMeta> meta;
    std::string want;
  } refusals[] = {
      {"no meta", std::nullopt,
       "forbidden: edge node is already paired; re-pairing requires an operator session"},
      {"no session", OperatorMeta("boss", ""),
       "forbidden: edge node is already paired; re-pairing requires an operator session"},
      {"role lacks the permission", OperatorMeta("anna", "s-anna"),
       "forbidden: permission organization.manage is required"},
      {"session of someone else", OperatorMeta("anna", "s-boss"),
       "forbidden: session context does not match command actor/device"},
  };
  for (const auto& r : refusals) {
    auto got = r.meta ? service_->PairEdgeNode(ctx_, Code("ZRPOS:R2:N1"), *r.meta)
                      : service_->PairEdgeNode(ctx_, Code("ZRPOS:R2:N1"));
    ASSERT_FALSE(got) << r.name;
    EXPECT_TRUE(got.error().Is(domain::ErrForbidden)) << r.name;
    EXPECT_EQ(got.error().Text(), r.want) << r.name;
  }
  // Checked before the permitted move, so the counts are those of the first pairing alone.
  ExpectRows(1, 1, 1);

  auto moved = service_->PairEdgeNode(ctx_, Code("ZRPOS:R2:N1"), OperatorMeta("boss", "s-boss"));
  ASSERT_TRUE(moved) << moved.error().Text();
  auto status = service_->GetPairingStatus(ctx_);
  ASSERT_TRUE(status && status->identity);
  EXPECT_EQ(status->restaurant_id, "R2");
  EXPECT_EQ(status->identity->created_at, first->created_at) << "a later pairing keeps the creation time";
  EXPECT_EQ(status->identity->paired_at, clock_.Now());
  auto device = repo_->GetDevice(ctx_, "N1");
  ASSERT_TRUE(device);
  EXPECT_EQ(device->restaurant_id, "R1") << "the earlier device row stays as it was";
  // The move replaces the identity row and finds the device row present, so only the event count
  // rises, from one to two.
  ExpectRows(1, 1, 2);
}

}  // namespace
}  // namespace tarvos::pos::app::device
