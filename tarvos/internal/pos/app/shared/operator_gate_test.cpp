/*
 * Runs the operator gate against a real SQLite staff store filled with a small set of roles,
 * employees and sessions. Each session is built to fail at one particular check, or to pass them
 * all, so the expected error shows which check spoke first. The tests cover the refusals in order,
 * the content of a passing result, and the origins that need no operator. ResolveManagerOverride
 * and OverrideAuditRow are not exercised here.
 */
#include "tarvos/internal/pos/app/shared/operator_gate.h"

#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/staff_store.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::app::shared {
namespace {

namespace domain = ::tarvos::pos::domain;
using ::tarvos::pos::infra::sqlite::StaffStore;

class OperatorGateTest : public ::tarvos::pos::infra::sqlite::testing::StoreFixture {
 protected:
  void SetUp() override {
    // The base fixture goes first: the inserts and the store below use the database it sets up.
    StoreFixture::SetUp();
    // Role "waiter" is active with two permissions; "old" is inactive. No row is added for a role
    // "gone", which an employee below refers to.
    Exec("INSERT INTO roles (id, name, permissions_json, active, created_at, updated_at) VALUES "
         "('waiter', 'Waiter', '{\"pos.order.create\":true,\"pos.order.view\":true}', 1, '2026-01-01T00:00:00Z', "
         "'2026-01-01T00:00:00Z'), "
         "('old', 'Old', '{\"pos.order.create\":true}', 0, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
    // Anna is the one who can pass. Boris is inactive, Vera has the inactive role, and Lev points
    // at the role without a row.
    Exec("INSERT INTO employees (id, restaurant_id, role_id, name, active, created_at, updated_at) VALUES "
         "('anna', 'r1', 'waiter', 'Anna', 1, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z'), "
         "('boris', 'r1', 'waiter', 'Boris', 0, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z'), "
         "('vera', 'r1', 'old', 'Vera', 1, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z'), "
         "('lev', 'r1', 'gone', 'Lev', 1, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
    // Except for s-revoked, every session is active and shares node and terminal, so the employee
    // and role behind it decide the outcome. Session s-ghost names an employee who has no row.
    Exec("INSERT INTO auth_sessions (id, restaurant_id, device_id, node_device_id, client_device_id, employee_id, "
         "status, started_at, last_seen_at, created_at, updated_at) VALUES "
         "('s-anna', 'r1', 'node', 'node', 'pos-1', 'anna', 'active', 't', 't', 't', 't'), "
         "('s-revoked', 'r1', 'node', 'node', 'pos-1', 'anna', 'revoked', 't', 't', 't', 't'), "
         "('s-boris', 'r1', 'node', 'node', 'pos-1', 'boris', 'active', 't', 't', 't', 't'), "
         "('s-vera', 'r1', 'node', 'node', 'pos-1', 'vera', 'active', 't', 't', 't', 't'), "
         "('s-ghost', 'r1', 'node', 'node', 'pos-1', 'ghost', 'active', 't', 't', 't', 't'), "
         "('s-lev', 'r1', 'node', 'node', 'pos-1', 'lev', 'active', 't', 't', 't', 't')");
    store_ = std::make_unique<StaffStore>(*db_);
  }
  CommandMeta Meta(std::string session, std::string employee, std::string client = "pos-1") {
    CommandMeta meta;
    // The spaces are deliberate: sessions store "node", so a case gets past the session match only
    // if the gate trims this id. The origin stays empty, which selects the operator path.
    meta.node_device_id = " node ";
    meta.client_device_id = client;
    meta.actor_employee_id = employee;
    meta.session_id = session;
    return meta;
  }
  std::unique_ptr<StaffStore> store_;
};

// Some cases break several rules at once to pin the order. "Revoked before match" also has the
// wrong employee and terminal, yet must report the inactive session. In "missing permission" the
// first id is held, the second fails because of its leading space, and the third is never reached.
// That space is also why the expected text has two spaces before the id.
TEST_F(OperatorGateTest, RefusalsInTheirOrder) {
  struct Case {
    std::string name;
    CommandMeta meta;
    std::vector<std::string> permissions;
    const ::platform::Sentinel* kind;
    std::string want;
  } cases[] = {
      {"no session id", Meta("", "anna"), {}, &domain::ErrInvalidOperation,
       "invalid domain operation: client_device_id, actor_employee_id and session_id are required for operator flow"},
      // Unknown and revoked alike: the terminal logs in again.
      {"unknown session", Meta("nope", "anna"), {}, &domain::ErrForbidden, "forbidden: session is not active"},
      {"revoked before match", Meta("s-revoked", "boris", "pos-9"), {}, &domain::ErrForbidden,
       "forbidden: session is not active"},
      {"other terminal", Meta("s-anna", "anna", "pos-2"), {}, &domain::ErrForbidden,
       "forbidden: session context does not match command actor/device"},
      {"other employee", Meta("s-anna", "boris"), {}, &domain::ErrForbidden,
       "forbidden: session context does not match command actor/device"},
      // A session whose employee or role row is gone fails as a missing row.
      {"employee row gone", Meta("s-ghost", "ghost"), {}, &domain::ErrNotFound, "not found"},
      {"archived employee", Meta("s-boris", "boris"), {}, &domain::ErrForbidden, "forbidden: employee is archived"},
      {"role row gone", Meta("s-lev", "lev"), {}, &domain::ErrNotFound, "not found"},
      {"archived role", Meta("s-vera", "vera"), {}, &domain::ErrForbidden, "forbidden: employee role is archived"},
      {"missing permission", Meta("s-anna", "anna"), {"pos.order.view", " pos.order.create", "pos.order.close"},
       &domain::ErrForbidden, "forbidden: permission  pos.order.create is required"},
  };
  for (const auto& c : cases) {
    auto got = EnsureOperatorSession(ctx_, *store_, c.meta, c.permissions);
    // A fatal check, because error() below may only be read from a failed result.
    ASSERT_FALSE(got) << c.name;
    // The kind and the full text are checked apart: callers branch on the kind, while several
    // refusals share one kind and differ only in text.
    EXPECT_TRUE(got.error().Is(*c.kind)) << c.name;
    EXPECT_EQ(got.error().Text(), c.want) << c.name;
  }
}

TEST_F(OperatorGateTest, PassingGateReturnsTheRolesWholePermissionSet) {
  // The blank second entry must be skipped, not refused as a permission nobody holds.
  auto got = EnsureOperatorSession(ctx_, *store_, Meta("s-anna", "anna"), {"pos.order.create", "  "});
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->employee.id, "anna");
  EXPECT_EQ((*got)->role.id, "waiter");
  // Only one permission was asked for, yet both of the role come back, in sorted order.
  EXPECT_EQ((*got)->permissions, (std::vector<std::string>{"pos.order.create", "pos.order.view"}));
}

TEST_F(OperatorGateTest, CloudAndSeedOriginsNeedNoOperator) {
  for (std::string origin : {"cloud_sync", "system_seed"}) {
    CommandMeta meta;
    meta.node_device_id = "node";
    meta.origin = origin;
    // Client, actor and session ids are all blank and a permission is demanded, but neither
    // matters for these origins.
    auto got = EnsureOperatorSession(ctx_, *store_, meta, {"pos.order.create"});
    ASSERT_TRUE(got) << origin;
    // The outer result succeeded while the optional inside is empty, so callers must test both
    // before using an operator.
    EXPECT_FALSE(got->has_value());
  }
  // The same bare metadata under the edge origin must fail, which shows that the origin alone
  // opened the way above.
  CommandMeta edge;
  edge.node_device_id = "node";
  edge.origin = "edge_device";
  EXPECT_FALSE(EnsureOperatorSession(ctx_, *store_, edge, {}));
}

}  // namespace
}  // namespace tarvos::pos::app::shared
