// Staff store against a migrated database: employees and roles as the
// master-data apply leaves them, operator sessions, and the override audit.
#include "tarvos/internal/pos/infra/sqlite/staff_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Status;
namespace employee = ::tarvos::pos::domain::employee;

// Employees and roles are put in with plain SQL, because the store only reads them; sessions and
// audits go in through the store itself. The builders return records with fixed values, and a test
// changes only the fields it is about.
class StaffStoreTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    store_ = std::make_unique<StaffStore>(*db_);
  }

  // active is put into the SQL without quotes, so a test can pass any literal: 1, -1, or 'yes'
  // with its own quotes to store a text. The role is fixed to role-1, and no such role row has to
  // exist for the insert.
  void AddEmployee(const std::string& id, const std::string& restaurant, const std::string& created_at,
                   const std::string& active = "1", const std::string& pin_hash = "hash") {
    Exec("INSERT INTO employees (id, restaurant_id, role_id, name, pin_hash, active, created_at, updated_at) "
         "VALUES ('" + id + "', '" + restaurant + "', 'role-1', 'Name " + id + "', '" + pin_hash + "', " + active +
         ", '" + created_at + "', '2025-03-02T00:00:00Z')");
  }

  // Expiry and revocation stay unset. Last seen, updated and started differ from one another, by
  // half a second and a second, so a mix-up of those columns would show.
  static employee::AuthSession Session(const std::string& id) {
    employee::AuthSession s;
    s.id = id;
    s.restaurant_id = "rest-1";
    s.node_device_id = "node-1";
    s.client_device_id = "client-1";
    s.employee_id = "emp-1";
    s.status = std::string(employee::kAuthSessionStatusActive);
    s.started_at = ParseDBTime("2025-03-01T05:00:00Z");
    s.last_seen_at = ParseDBTime("2025-03-01T05:00:00.500000000Z");
    s.created_at = ParseDBTime("2025-03-01T05:00:00Z");
    s.updated_at = ParseDBTime("2025-03-01T05:00:01Z");
    return s;
  }

  // The client device, the acting employee and the session are left unset, which lets the tests
  // cover both NULL and filled columns. The two times differ, so swapping them would be noticed.
  static employee::ManagerOverrideAudit Audit(const std::string& id) {
    employee::ManagerOverrideAudit a;
    a.id = id;
    a.command_id = "cmd-1";
    a.restaurant_id = "rest-1";
    a.device_id = "node-1";
    a.node_device_id = "node-1";
    a.shift_id = "shift-1";
    a.order_id = "order-1";
    a.precheck_id = "pre-1";
    a.manager_employee_id = "mgr-1";
    a.action = std::string(employee::kOverrideActionCancelPrecheck);
    a.reason = "guest left";
    a.occurred_at = ParseDBTime("2025-03-01T05:00:00.25Z");
    a.created_at = ParseDBTime("2025-03-01T05:00:01Z");
    return a;
  }

  // Reads a single value past the store, to see what is really in the table. NULL comes back as a
  // marker text, which keeps it apart from an empty text. EXPECT_TRUE is used since ASSERT_TRUE
  // cannot stand in a function that returns a value.
  std::string Text(const std::string& sql) {
    std::optional<std::string> out;
    auto scanned = db_->QueryRow(ctx_, sql, {}).Scan(out);
    EXPECT_TRUE(scanned) << sql << ": " << scanned.error().Text();
    return out.value_or("<NULL>");
  }

  std::unique_ptr<StaffStore> store_;
};

TEST_F(StaffStoreTest, GetEmployeeReadsEveryFieldWithThePINHash) {
  // The creation time has milliseconds and differs from the fixed update time, so lost fractions
  // or swapped columns would fail below.
  AddEmployee("emp-1", "rest-1", "2025-03-01T05:00:00.123Z", "1", "$argon2id$v=19$abc");
  auto got = store_->GetEmployee(ctx_, "emp-1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->id, "emp-1");
  EXPECT_EQ(got->restaurant_id, "rest-1");
  EXPECT_EQ(got->role_id, "role-1");
  EXPECT_EQ(got->name, "Name emp-1");
  EXPECT_EQ(got->pin_hash, "$argon2id$v=19$abc");
  EXPECT_TRUE(got->active);
  EXPECT_EQ(got->created_at, ParseDBTime("2025-03-01T05:00:00.123Z"));
  EXPECT_EQ(got->updated_at, ParseDBTime("2025-03-02T00:00:00Z"));
}

TEST_F(StaffStoreTest, EmployeeIsActiveOnlyForOne) {
  struct Case {
    std::string stored;
    bool want;
  } cases[] = {{"1", true}, {"0", false}, {"2", false}, {"-1", false}};
  // The stored flag is also part of the id, giving emp-1, emp-0, emp-2 and emp--1, so the four
  // rows do not collide.
  for (const auto& c : cases) {
    AddEmployee("emp-" + c.stored, "rest-1", "2025-03-01T05:00:00Z", c.stored);
    auto got = store_->GetEmployee(ctx_, "emp-" + c.stored);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->active, c.want) << "active = " << c.stored;
  }
}

TEST_F(StaffStoreTest, UnparsableTimeReadsAsZero) {
  // The text is no time at all. The read must still succeed, with the zero time in that field
  // only.
  AddEmployee("emp-1", "rest-1", "yesterday");
  auto got = store_->GetEmployee(ctx_, "emp-1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->created_at, kZeroTime);
}

TEST_F(StaffStoreTest, SingleReadsOfMissingRowsAreNotFound) {
  // One employee exists, so the lookup of nobody fails because of the id and not because the table
  // is empty.
  AddEmployee("emp-1", "rest-1", "2025-03-01T05:00:00Z");
  auto emp = store_->GetEmployee(ctx_, "nobody");
  auto role = store_->GetRole(ctx_, "nobody");
  auto session = store_->GetAuthSession(ctx_, "nobody");
  ASSERT_FALSE(emp);
  ASSERT_FALSE(role);
  ASSERT_FALSE(session);
  for (const ::platform::Error& err : {emp.error(), role.error(), session.error()}) {
    EXPECT_TRUE(err.Is(domain::ErrNotFound));
    EXPECT_EQ(err.Text(), "not found");
  }
}

// The gate's one read gives what the three single reads give, and leaves the
// employee or role out when its row is missing.
TEST_F(StaffStoreTest, SessionOperatorReadsSessionEmployeeAndRoleAtOnce) {
  Exec("INSERT INTO roles (id, name, permissions_json, active, created_at, updated_at) VALUES ('role-1', 'Waiter', "
       "'{\"pos.order.view\":true}', 1, '2025-03-01T01:00:00Z', '2025-03-01T02:00:00.5Z')");
  AddEmployee("emp-1", "rest-1", "2025-03-01T05:00:00.123Z", "1", "$argon2id$v=19$abc");
  AddEmployee("emp-2", "rest-1", "2025-03-01T05:00:00Z", "0");
  // The employee now refers to a role that has no row, which is the case where the second join
  // finds nothing.
  Exec("UPDATE employees SET role_id = 'role-gone' WHERE id = 'emp-2'");
  auto whole = Session("s-1");
  ASSERT_TRUE(store_->CreateAuthSession(ctx_, whole));
  auto no_role = Session("s-2");
  no_role.employee_id = "emp-2";
  ASSERT_TRUE(store_->CreateAuthSession(ctx_, no_role));
  auto no_employee = Session("s-3");
  // No such employee exists, so both joins come back empty. The expiry set on this session shows
  // that its own fields are still read in full.
  no_employee.employee_id = "emp-gone";
  no_employee.expires_at = ParseDBTime("2025-03-02T05:00:00Z");
  ASSERT_TRUE(store_->CreateAuthSession(ctx_, no_employee));

  auto got = store_->GetSessionOperator(ctx_, "s-1");
  ASSERT_TRUE(got) << got.error().Text();
  auto session = store_->GetAuthSession(ctx_, "s-1");
  auto emp = store_->GetEmployee(ctx_, "emp-1");
  auto role = store_->GetRole(ctx_, "role-1");
  // The three single reads must work first, as they supply the values the joined read is compared
  // with.
  ASSERT_TRUE(session && emp && role);
  EXPECT_EQ(got->session.ToJSON(), session->ToJSON());
  ASSERT_TRUE(got->employee && got->role);
  // The hash is compared by itself, so the check holds whether or not the JSON form contains it.
  EXPECT_EQ(got->employee->pin_hash, emp->pin_hash);
  EXPECT_EQ(got->employee->ToJSON(), emp->ToJSON());
  EXPECT_EQ(got->role->ToJSON(), role->ToJSON());

  got = store_->GetSessionOperator(ctx_, "s-2");
  ASSERT_TRUE(got) << got.error().Text();
  // The inactive employee is still delivered, with the flag false; only the role is absent.
  ASSERT_TRUE(got->employee);
  EXPECT_EQ(got->employee->id, "emp-2");
  EXPECT_FALSE(got->employee->active);
  EXPECT_FALSE(got->role);

  got = store_->GetSessionOperator(ctx_, "s-3");
  ASSERT_TRUE(got) << got.error().Text();
  // The session comes back complete although nothing was joined to it.
  EXPECT_EQ(got->session.expires_at, ParseDBTime("2025-03-02T05:00:00Z"));
  EXPECT_FALSE(got->employee);
  EXPECT_FALSE(got->role);

  // A missing session is the one case in which the whole read fails.
  got = store_->GetSessionOperator(ctx_, "nobody");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(domain::ErrNotFound));
}

TEST_F(StaffStoreTest, ListEmployeesByRestaurantOldestFirstInactiveIncluded) {
  // The rows go in as late, early, mid, so insertion order cannot pass for the expected order.
  // emp-other is older than all of them and would come first if the restaurant filter were
  // missing.
  AddEmployee("emp-late", "rest-1", "2025-03-03T00:00:00Z");
  AddEmployee("emp-early", "rest-1", "2025-03-01T00:00:00Z", "0", "early-hash");
  AddEmployee("emp-mid", "rest-1", "2025-03-02T00:00:00Z");
  AddEmployee("emp-other", "rest-2", "2025-02-01T00:00:00Z");

  auto got = store_->ListEmployeesByRestaurant(ctx_, "rest-1");
  ASSERT_TRUE(got) << got.error().Text();
  std::vector<std::string> ids;
  for (const auto& e : *got) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"emp-early", "emp-mid", "emp-late"}));
  // The oldest employee is the inactive one, so this proves that inactive rows are kept and that
  // the flag belongs to the right row.
  EXPECT_FALSE(got->front().active);
  EXPECT_EQ(got->front().pin_hash, "early-hash");

  // A restaurant without employees gives an empty list, not a not-found error.
  auto none = store_->ListEmployeesByRestaurant(ctx_, "rest-none");
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->empty());
}

TEST_F(StaffStoreTest, ListEmployeesFailsWholeOnARowThatDoesNotDecode) {
  AddEmployee("emp-1", "rest-1", "2025-03-01T00:00:00Z");
  // A flag that is not a number cannot be decoded; the good row before it is
  // dropped too.
  AddEmployee("emp-2", "rest-1", "2025-03-02T00:00:00Z", "'yes'");
  auto got = store_->ListEmployeesByRestaurant(ctx_, "rest-1");
  ASSERT_FALSE(got);
  // The error is a decoding failure and must not look like a missing record to the caller.
  EXPECT_FALSE(got.error().Is(domain::ErrNotFound));
}

TEST_F(StaffStoreTest, GetRole) {
  // The active flag is stored as 2, which checks that roles follow the same rule as employees:
  // only 1 means active.
  Exec("INSERT INTO roles (id, name, permissions_json, active, created_at, updated_at) VALUES "
       "('role-1', 'Cashier', '{\"orders.create\":true}', 2, '2025-03-01T05:00:00Z', '2025-03-01T06:00:00Z')");
  auto got = store_->GetRole(ctx_, "role-1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->name, "Cashier");
  EXPECT_EQ(got->permissions_json, "{\"orders.create\":true}");
  EXPECT_FALSE(got->active);
  EXPECT_EQ(got->created_at, ParseDBTime("2025-03-01T05:00:00Z"));
  EXPECT_EQ(got->updated_at, ParseDBTime("2025-03-01T06:00:00Z"));
}

TEST_F(StaffStoreTest, SessionWithoutExpiryOrRevocationStoresNulls) {
  ASSERT_TRUE(store_->CreateAuthSession(ctx_, Session("s-1")));
  // The table is read directly, because the store's result alone could not tell NULL from another
  // value that reads back as unset.
  EXPECT_EQ(Text("SELECT expires_at FROM auth_sessions WHERE id = 's-1'"), "<NULL>");
  EXPECT_EQ(Text("SELECT revoked_at FROM auth_sessions WHERE id = 's-1'"), "<NULL>");
  // The device column carries the node device as well.
  EXPECT_EQ(Text("SELECT device_id FROM auth_sessions WHERE id = 's-1'"), "node-1");
  // Half a second is stored with nine fractional digits, the fixed form the store writes.
  EXPECT_EQ(Text("SELECT last_seen_at FROM auth_sessions WHERE id = 's-1'"), "2025-03-01T05:00:00.500000000Z");

  auto got = store_->GetAuthSession(ctx_, "s-1");
  ASSERT_TRUE(got) << got.error().Text();
  // Built again from the same helper, so the stored session is compared with a fresh record and
  // not with one the store has handled.
  const auto want = Session("s-1");
  EXPECT_EQ(got->restaurant_id, want.restaurant_id);
  EXPECT_EQ(got->node_device_id, want.node_device_id);
  EXPECT_EQ(got->client_device_id, want.client_device_id);
  EXPECT_EQ(got->employee_id, want.employee_id);
  EXPECT_EQ(got->status, "active");
  EXPECT_EQ(got->started_at, want.started_at);
  EXPECT_EQ(got->last_seen_at, want.last_seen_at);
  EXPECT_EQ(got->created_at, want.created_at);
  EXPECT_EQ(got->updated_at, want.updated_at);
  EXPECT_FALSE(got->expires_at.has_value());
  EXPECT_FALSE(got->revoked_at.has_value());
}

TEST_F(StaffStoreTest, SessionTimesRoundTripAndDuplicateIdIsRefused) {
  auto session = Session("s-1");
  // Both optional times are set here, one with a fraction, to cover the path that the test above
  // leaves as NULL.
  session.expires_at = ParseDBTime("2025-03-02T05:00:00Z");
  session.revoked_at = ParseDBTime("2025-03-01T07:00:00.75Z");
  ASSERT_TRUE(store_->CreateAuthSession(ctx_, session));
  auto got = store_->GetAuthSession(ctx_, "s-1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->expires_at, session.expires_at);
  EXPECT_EQ(got->revoked_at, session.revoked_at);

  // The session differs from the first in its times, but the shared id is enough for a refusal.
  auto again = store_->CreateAuthSession(ctx_, Session("s-1"));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(domain::ErrDuplicateResource));
  // Only the start of the message is fixed; what follows it may vary.
  EXPECT_TRUE(again.error().Text().starts_with("duplicate resource: ")) << again.error().Text();
}

TEST_F(StaffStoreTest, UpdateAuthSessionSeenStampsBothTimes) {
  ASSERT_TRUE(store_->CreateAuthSession(ctx_, Session("s-1")));
  // The time lies after every time in the builder's session, so the two stamped columns cannot
  // hold their old values by chance.
  ASSERT_TRUE(store_->UpdateAuthSessionSeen(ctx_, "s-1", "2025-03-01T09:30:00.125Z"));
  auto got = store_->GetAuthSession(ctx_, "s-1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->last_seen_at, ParseDBTime("2025-03-01T09:30:00.125Z"));
  EXPECT_EQ(got->updated_at, ParseDBTime("2025-03-01T09:30:00.125Z"));
  // Status and start time are checked to show that the update touches nothing but its two stamps.
  EXPECT_EQ(got->status, "active");
  EXPECT_EQ(got->started_at, Session("s-1").started_at);
}

TEST_F(StaffStoreTest, RevokeAuthSessionKeepsLastSeen) {
  ASSERT_TRUE(store_->CreateAuthSession(ctx_, Session("s-1")));
  ASSERT_TRUE(store_->RevokeAuthSession(ctx_, "s-1", "2025-03-01T10:00:00Z"));
  auto got = store_->GetAuthSession(ctx_, "s-1");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->status, "revoked");
  EXPECT_EQ(got->revoked_at, ParseDBTime("2025-03-01T10:00:00Z"));
  EXPECT_EQ(got->updated_at, ParseDBTime("2025-03-01T10:00:00Z"));
  // Revoking does not count as activity, so last_seen_at must still be the builder's value.
  EXPECT_EQ(got->last_seen_at, Session("s-1").last_seen_at);
  // Whatever the status already is.
  ASSERT_TRUE(store_->RevokeAuthSession(ctx_, "s-1", "2025-03-01T11:00:00Z"));
  // The second revocation replaced the first time of 10:00, and the whole second was filled up to
  // nine fractional digits.
  EXPECT_EQ(Text("SELECT revoked_at FROM auth_sessions WHERE id = 's-1'"), "2025-03-01T11:00:00.000000000Z");
}

TEST_F(StaffStoreTest, SessionUpdatesOfAMissingSessionAreNotFound) {
  // A different session is present, so the updates of s-2 have a row they could hit by mistake;
  // the last check shows that it kept its updated_at.
  ASSERT_TRUE(store_->CreateAuthSession(ctx_, Session("s-1")));
  for (const Status& st : {store_->UpdateAuthSessionSeen(ctx_, "s-2", "2025-03-01T10:00:00Z"),
                           store_->RevokeAuthSession(ctx_, "s-2", "2025-03-01T10:00:00Z")}) {
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(domain::ErrNotFound));
    EXPECT_EQ(st.error().Text(), "not found");
  }
  EXPECT_EQ(Text("SELECT updated_at FROM auth_sessions WHERE id = 's-1'"), "2025-03-01T05:00:01.000000000Z");
}

TEST_F(StaffStoreTest, AuditStoresEveryColumn) {
  auto audit = Audit("a-1");
  // The three optional fields are filled, so that no column is NULL. That matters for the joined
  // text below.
  audit.client_device_id = "client-1";
  audit.actor_employee_id = "emp-1";
  audit.session_id = "";  // present but empty stays a text
  ASSERT_TRUE(store_->CreateManagerOverrideAudit(ctx_, audit));
  // In SQL, joining texts with || gives NULL as soon as one part is NULL, so a single column left
  // unwritten would turn the whole result into the marker. The empty session id shows up as two
  // bars in a row after emp-1.
  EXPECT_EQ(Text("SELECT id || '|' || command_id || '|' || restaurant_id || '|' || device_id || '|' || "
                 "node_device_id || '|' || client_device_id || '|' || shift_id || '|' || order_id || '|' || "
                 "precheck_id || '|' || manager_employee_id || '|' || actor_employee_id || '|' || session_id || "
                 "'|' || action || '|' || reason || '|' || occurred_at || '|' || created_at "
                 "FROM manager_override_audit"),
            "a-1|cmd-1|rest-1|node-1|node-1|client-1|shift-1|order-1|pre-1|mgr-1|emp-1||cancel_precheck|"
            "guest left|2025-03-01T05:00:00.250000000Z|2025-03-01T05:00:01.000000000Z");
}

TEST_F(StaffStoreTest, AuditWithoutClientActorOrSessionStoresNulls) {
  ASSERT_TRUE(store_->CreateManagerOverrideAudit(ctx_, Audit("a-1")));
  EXPECT_EQ(Text("SELECT client_device_id FROM manager_override_audit"), "<NULL>");
  EXPECT_EQ(Text("SELECT actor_employee_id FROM manager_override_audit"), "<NULL>");
  EXPECT_EQ(Text("SELECT session_id FROM manager_override_audit"), "<NULL>");

  // The same id again must be refused, so an audit row cannot be replaced by a second write.
  auto again = store_->CreateManagerOverrideAudit(ctx_, Audit("a-1"));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(domain::ErrDuplicateResource));
}

TEST_F(StaffStoreTest, WritesJoinTheTransactionAndRollBackWithIt) {
  // Committed before the transaction starts, so the rollback has an existing row to restore as
  // well as new rows to remove.
  ASSERT_TRUE(store_->CreateAuthSession(ctx_, Session("s-old")));
  auto result = tx_->WithinTx(ctx_, [&](const Context& in_tx) -> Status {
    // Covers three kinds of write: a new session, a change to an old one, and an audit row. Each
    // must succeed, or the test would end with an error other than the abort.
    if (auto st = store_->CreateAuthSession(in_tx, Session("s-new")); !st) return st;
    if (auto st = store_->RevokeAuthSession(in_tx, "s-old", "2025-03-01T10:00:00Z"); !st) return st;
    if (auto st = store_->CreateManagerOverrideAudit(in_tx, Audit("a-1")); !st) return st;
    // Reads inside see the transaction's own writes.
    auto seen = store_->GetAuthSession(in_tx, "s-new");
    if (!seen) return ::platform::Fail(seen.error());
    // The failure returned here, after all writes went through, is what causes the rollback.
    return ::platform::Fail("abort");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "abort");
  auto gone = store_->GetAuthSession(ctx_, "s-new");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(domain::ErrNotFound));
  auto old = store_->GetAuthSession(ctx_, "s-old");
  ASSERT_TRUE(old) << old.error().Text();
  // The revocation was undone with the rest, so the old session is active again.
  EXPECT_EQ(old->status, "active");
  // The count is cast to TEXT because the helper reads its value into a string.
  EXPECT_EQ(Text("SELECT CAST(count(*) AS TEXT) FROM manager_override_audit"), "0");
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
