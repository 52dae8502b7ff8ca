/*
 * Exercises the auth service against the SQLite repository, with a fake clock and real generated
 * ids. The fixture seeds one paired node and a small staff, and the tests then log in, log out and
 * read sessions through the service, checking both the returned errors and the rows left behind.
 * Time moves only when a test advances the clock, which makes the lockout cases exact.
 */
#include "tarvos/internal/pos/app/auth/service.h"

#include <gtest/gtest.h>

#include "platform/clock/fake_clock.h"
#include "platform/idgen/uuid_generator.h"
#include "tarvos/internal/pos/app/shared/outbox_service.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"
#include "tarvos/internal/pos/infra/sqlite/testing/repository_fixture.h"

namespace tarvos::pos::app::auth {
namespace {

namespace domain = ::tarvos::pos::domain;
using namespace std::chrono_literals;

// Stored PIN hashes for the seeded employees; each name ends in the PIN the tests type against it.
constexpr const char* kPin1234 = "pin.pbkdf2.sha256:v1:1000:Y29ydmFuZS1zYWx0:T3cioC8IlnaUuzZ3YewLLWubRKKiPa9A8E0WUXH5DLs";
constexpr const char* kPin5678 = "pin.pbkdf2.sha256:v1:1000:c2FsdC10d28:TocxRCkmRX0YDsO5OnDJ/pdG+TMT2iARweFKGDQlcpc";
constexpr const char* kPin9999 = "pin.pbkdf2.sha256:v1:1000:c2FsdC10aHJlZQ:GpCl0BwfpyLYVqR3GBioAqxfie533nVFG4SitQ9I+0A";

class AuthServiceTest : public ::tarvos::pos::infra::sqlite::testing::RepositoryFixture {
 protected:
  // The base SetUp must run first, since the service is built on the repository and transaction
  // manager used below.
  void SetUp() override {
    RepositoryFixture::SetUp();
    clock_.Set(*::platform::clock::ParseRFC3339("2026-12-15T10:00:00Z"));
    // One repository object serves as all four ports.
    service_ = std::make_unique<Service>(AuthPorts{*repo_, *repo_, *repo_, *repo_}, *tx_, ids_, clock_);
    const std::string t = "'2026-01-01T00:00:00Z'";
    // The identity and the device row must agree on node and restaurant, or every login would be
    // refused before the PIN is tried.
    Exec("INSERT INTO edge_node_identity (id, node_device_id, restaurant_id, status, paired_at, created_at, "
         "updated_at) VALUES ('local', 'node', 'r1', 'paired', " + t + ", " + t + ", " + t + ")");
    Exec("INSERT INTO devices (id, restaurant_id, device_code, name, type, active, registered_at, created_at, "
         "updated_at) VALUES ('node', 'r1', 'N1', 'Node', 'edge', 1, " + t + ", " + t + ", " + t + ")");
    Exec("INSERT INTO roles (id, name, permissions_json, active, created_at, updated_at) VALUES "
         "('waiter', 'Waiter', '{\"pos.order.create\":true}', 1, " + t + ", " + t + "), "
         "('gone', 'Gone', '{}', 0, " + t + ", " + t + ")");
    // Each employee stands for one PIN outcome: anna is the sole active match for her PIN, ghost
    // has a PIN but is inactive, and the twins share one hash.
    Exec("INSERT INTO employees (id, restaurant_id, role_id, name, pin_hash, active, created_at, updated_at) VALUES "
         "('anna', 'r1', 'waiter', 'Anna', '" + std::string(kPin1234) + "', 1, " + t + ", " + t + "), "
         "('ghost', 'r1', 'waiter', 'Ghost', '" + std::string(kPin5678) + "', 0, " + t + ", " + t + "), "
         "('twin1', 'r1', 'waiter', 'Twin', '" + std::string(kPin9999) + "', 1, " + t + ", " + t + "), "
         "('twin2', 'r1', 'waiter', 'Twin', '" + std::string(kPin9999) + "', 1, " + t + ", " + t + ")");
  }

  // Leaves the command id empty, so the service generates one per call and repeated logins are not
  // taken for duplicates.
  PinLoginCommand Login(std::string pin, std::string client = "pos-1", std::string address = "") {
    PinLoginCommand command;
    command.meta.node_device_id = "node";
    command.meta.client_device_id = std::move(client);
    command.pin = std::move(pin);
    command.peer_address = std::move(address);
    return command;
  }
  int64_t Count(const std::string& sql) {
    // Starts at -1 so that a failed query cannot pass for a count of zero.
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRow(ctx_, sql, {}).Scan(n));
    return n;
  }

  ::platform::clock::FakeClock clock_;
  ::platform::idgen::UUIDGenerator ids_;
  std::unique_ptr<Service> service_;
};

TEST_F(AuthServiceTest, LoginOpensASessionAndWritesOneEvent) {
  // The spaces around the PIN check that it is trimmed before verification.
  auto result = service_->PinLogin(ctx_, Login(" 1234 "));
  ASSERT_TRUE(result) << result.error().Text();
  EXPECT_EQ(result->actor.employee_id, "anna");
  EXPECT_EQ(result->permissions, (std::vector<std::string>{"pos.order.create"}));
  EXPECT_EQ(result->session.status, "active");
  EXPECT_EQ(Count("SELECT count(*) FROM auth_sessions WHERE employee_id = 'anna' AND status = 'active'"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM client_devices WHERE client_device_id = 'pos-1'"), 1);

  auto events = repo_->ListLocalEvents(ctx_, 10, "AuthSessionStarted");
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  auto outbox = repo_->ListOutbox(ctx_, 10);
  ASSERT_TRUE(outbox);
  ASSERT_EQ(outbox->size(), 1u);
  EXPECT_EQ((*outbox)[0].payload_json, (*events)[0].payload_json) << "the same envelope bytes";
  EXPECT_EQ((*outbox)[0].sync_direction, "edge_to_cloud");
  EXPECT_EQ((*outbox)[0].session_id, result->session.id);
  // Pins the exact text of the envelope, including the key order. The match stops at the opening
  // quote of session_id because that value is generated.
  EXPECT_NE((*events)[0].payload_json.find("\"payload\":{\"origin\":\"edge_device\",\"data\":{\"actor_employee_id\":"
                                           "\"anna\",\"client_device_id\":\"pos-1\",\"employee_id\":\"anna\",\"node_"
                                           "device_id\":\"node\",\"role_id\":\"waiter\",\"session_id\":\""),
            std::string::npos)
      << (*events)[0].payload_json;

  // A second login from the same terminal touches its client device instead of creating one.
  ASSERT_TRUE(service_->PinLogin(ctx_, Login("1234")));
  EXPECT_EQ(Count("SELECT count(*) FROM client_devices"), 1);
}

// The three PINs fail at different points: 5678 belongs to an inactive employee and matches
// nobody, 9999 matches both twins, and the blank one is refused before the transaction starts.
TEST_F(AuthServiceTest, RefusedLoginsLeaveNoRows) {
  struct Case {
    std::string pin;
    const ::platform::Sentinel* kind;
    std::string want;
  } cases[] = {
      {"5678", &domain::ErrForbidden, "forbidden: pin is invalid"},
      {"9999", &domain::ErrInvariantViolation, "domain invariant violation: pin must uniquely identify one active employee"},
      {"  ", &domain::ErrInvalidOperation, "invalid domain operation: pin is required"},
  };
  for (const auto& c : cases) {
    auto result = service_->PinLogin(ctx_, Login(c.pin));
    ASSERT_FALSE(result) << c.pin;
    EXPECT_TRUE(result.error().Is(*c.kind));
    EXPECT_EQ(result.error().Text(), c.want);
  }
  // The first two cases had already created the client device when the PIN was refused, so zero
  // rows here shows the rollback.
  EXPECT_EQ(Count("SELECT count(*) FROM client_devices"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM auth_sessions"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox"), 0);

  // Unpaired, or never paired at all (no identity row): the same refusal.
  for (const char* sql : {"UPDATE edge_node_identity SET status = 'unpaired'", "DELETE FROM edge_node_identity"}) {
    Exec(sql);
    auto unpaired = service_->PinLogin(ctx_, Login("1234"));
    ASSERT_FALSE(unpaired) << sql;
    EXPECT_TRUE(unpaired.error().Is(domain::ErrForbidden)) << sql;
    EXPECT_EQ(unpaired.error().Text(), "forbidden: edge node is not paired for requested node_device_id") << sql;
  }
}

// The clock stands still during the five failures, so the lock starts at 10:00. The login at 10:14
// is refused and the one at 10:16 succeeds.
TEST_F(AuthServiceTest, TerminalLockout) {
  for (int i = 1; i <= 4; ++i) {
    auto wrong = service_->PinLogin(ctx_, Login("0000"));
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().Is(domain::ErrForbidden)) << i;
  }
  // The fifth wrong PIN is itself answered with the lock error, not with "pin is invalid".
  auto fifth = service_->PinLogin(ctx_, Login("0000"));
  ASSERT_FALSE(fifth);
  EXPECT_TRUE(fifth.error().Is(domain::ErrTooManyRequests));
  EXPECT_EQ(fifth.error().Text(), "too many requests: retry later");

  clock_.Advance(14min);
  auto locked = service_->PinLogin(ctx_, Login("1234"));
  ASSERT_FALSE(locked) << "a correct PIN is refused during the lock";
  EXPECT_TRUE(locked.error().Is(domain::ErrTooManyRequests));
  EXPECT_TRUE(service_->PinLogin(ctx_, Login("1234", "pos-2"))) << "another terminal is not affected";

  clock_.Advance(2min);
  EXPECT_TRUE(service_->PinLogin(ctx_, Login("1234")));
}

// Failures come at minutes 0, 1, 2 and 3, then at 14, 15, 16 and 17. Eight in total would pass the
// limit of five, but neither group of four reaches it alone.
TEST_F(AuthServiceTest, FailuresFarApartNeverLock) {
  for (int i = 0; i < 8; ++i) {
    auto wrong = service_->PinLogin(ctx_, Login("0000"));
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().Is(domain::ErrForbidden)) << i;
    // After every fourth failure the clock jumps 11 minutes, which puts the next one 14 minutes
    // after the first of its group.
    clock_.Advance(i % 4 == 3 ? 11min : 1min);
  }
}

// Each client id fails just once, so no terminal comes near its own limit of five; the shared
// address is what adds up. Nineteen failures are plain refusals and the twentieth locks.
TEST_F(AuthServiceTest, ChangingTheClientIdDoesNotEscapeTheAddressLimit) {
  for (int i = 0; i < 19; ++i) {
    auto wrong = service_->PinLogin(ctx_, Login("0000", "fake-" + std::to_string(i), "10.0.0.7"));
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().Is(domain::ErrForbidden)) << i;
  }
  auto twentieth = service_->PinLogin(ctx_, Login("0000", "fake-19", "10.0.0.7"));
  ASSERT_FALSE(twentieth);
  EXPECT_TRUE(twentieth.error().Is(domain::ErrTooManyRequests));
  // A correct PIN from a client id never used before is still refused, which shows that the lock
  // is on the address.
  auto from_there = service_->PinLogin(ctx_, Login("1234", "fake-20", "10.0.0.7"));
  ASSERT_FALSE(from_there);
  EXPECT_TRUE(from_there.error().Is(domain::ErrTooManyRequests));
  EXPECT_TRUE(service_->PinLogin(ctx_, Login("1234", "pos-9", "10.0.0.8"))) << "other addresses log in";
}

TEST_F(AuthServiceTest, LogoutRevokesAndRepeatsWriteAnotherEvent) {
  auto login = service_->PinLogin(ctx_, Login("1234"));
  ASSERT_TRUE(login);
  LogoutCommand logout;
  logout.meta.node_device_id = "node";
  logout.meta.client_device_id = "pos-1";
  // Must have no effect: the body names a session, so the one in the meta is not consulted.
  logout.meta.session_id = "ignored-identity-session";
  logout.session_id = login->session.id;
  auto first = service_->Logout(ctx_, logout);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->status, "revoked");
  ASSERT_TRUE(first->revoked_at.has_value());

  // The service works on a copy of the command, so logout still has no command id and the second
  // call gets its own. Otherwise it would be refused as a duplicate.
  auto second = service_->Logout(ctx_, logout);
  ASSERT_TRUE(second) << "a revoked session is returned as stored";
  EXPECT_EQ(Count("SELECT count(*) FROM local_event_log WHERE event_type = 'AuthSessionRevoked'"), 2);

  auto read = service_->GetSession(ctx_, login->session.id, "node", "pos-1");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Text(), "forbidden: session is not active");

  // The session is already revoked, yet the refusal is about the device, because Logout compares
  // devices before it looks at the status.
  logout.meta.client_device_id = "pos-2";
  auto elsewhere = service_->Logout(ctx_, logout);
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().Text(), "forbidden: session context does not match logout device");
}

TEST_F(AuthServiceTest, SessionReadChecksDeviceAndEmployee) {
  auto login = service_->PinLogin(ctx_, Login("1234"));
  ASSERT_TRUE(login);
  // The padded node id checks that the arguments are trimmed before they are compared.
  auto read = service_->GetSession(ctx_, login->session.id, " node ", "pos-1");
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ(read->actor.name, "Anna");

  auto other = service_->GetSession(ctx_, login->session.id, "node", "pos-2");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Text(), "forbidden: session is not for requested device context");
  // An unknown session gets the same text as a revoked one, so the caller cannot tell them apart.
  auto unknown = service_->GetSession(ctx_, "no-such-session", "node", "pos-1");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "forbidden: session is not active");

  // The role is archived first and stays so; the later refusal comes from the employee's move, as
  // the session still names r1.
  Exec("UPDATE roles SET active = 0 WHERE id = 'waiter'");
  EXPECT_TRUE(service_->GetSession(ctx_, login->session.id, "node", "pos-1")) << "an archived role does not fail";
  Exec("UPDATE employees SET restaurant_id = 'r2' WHERE id = 'anna'");
  auto moved = service_->GetSession(ctx_, login->session.id, "node", "pos-1");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().Text(), "forbidden: employee no longer has restaurant access");
}

// A fixed command id makes the second login a repeat. It is refused by the check on the outbox,
// where the first login left its row.
TEST_F(AuthServiceTest, RepeatedCommandIdIsRefusedOnce) {
  auto command = Login("1234");
  command.meta.command_id = "cmd-1";
  ASSERT_TRUE(service_->PinLogin(ctx_, command));
  auto again = service_->PinLogin(ctx_, command);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(domain::ErrDuplicateCommand));
  EXPECT_EQ(again.error().Text(), "duplicate command: cmd-1");
  EXPECT_EQ(Count("SELECT count(*) FROM pos_sync_outbox WHERE command_id = 'cmd-1'"), 1);
}

// Follows the login's event from pending through claimed to sent, using the outbox service on the
// same database.
TEST_F(AuthServiceTest, LoginEventTravelsThroughTheQueue) {
  ASSERT_TRUE(service_->PinLogin(ctx_, Login("1234")));
  shared::OutboxService outbox(*repo_, *repo_, *tx_, clock_);
  auto claimed = outbox.ClaimPendingOutbox(ctx_, 25, "pos-sync-sender-main");
  ASSERT_TRUE(claimed) << claimed.error().Text();
  ASSERT_EQ(claimed->size(), 1u);
  EXPECT_EQ((*claimed)[0].command_type, "AuthSessionStarted");
  // The first claim has not been marked sent yet, so a second worker asking at the same instant
  // must get nothing.
  EXPECT_TRUE(outbox.ClaimPendingOutbox(ctx_, 25, "other-worker")->empty()) << "the lease hides the row";
  ASSERT_TRUE(outbox.MarkOutboxSent(ctx_, (*claimed)[0].id));
  auto status = outbox.GetSyncStatus(ctx_);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->sent, 1);
  EXPECT_EQ(status->pending, 0);
}

}  // namespace
}  // namespace tarvos::pos::app::auth
