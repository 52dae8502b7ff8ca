/*
 * Checks PrintRouteStore through its public methods and then through plain SQL on the tables
 * behind it. The fixture supplies the database, the context and a transaction manager, and each
 * test starts with a new store on that database. Changes get explicit times and audit ids, so a
 * test can look up the audit row of one change and compare its stamps exactly. Beyond the returned
 * route, the tests pin the pairing of route and audit row: both are written, or neither is.
 */
#include "tarvos/internal/pos/infra/sqlite/print_route_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/wire/wire.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::infra::sqlite {
namespace {

namespace chrono = std::chrono;
namespace receipt = ::tarvos::pos::domain::receipt;
namespace wire = ::tarvos::pos::domain::wire;

using testing::At;

// Builds a valid, active and required route that tests then alter. The scope type follows from the
// scope id: with the default "sp-1" it is "sales_point", and with std::nullopt it is "restaurant"
// with no id.
receipt::PrintRoute Route(const std::string& id, const std::string& printer,
                          std::optional<std::string> scope = "sp-1") {
  receipt::PrintRoute r;
  r.id = id;
  r.restaurant_id = "R";
  r.scope_type = scope ? "sales_point" : "restaurant";
  r.scope_id = std::move(scope);
  r.printer_id = printer;
  r.is_required = true;
  r.sort_order = 1;
  r.origin = "edge_override";
  r.is_active = true;
  r.created_at = At(1, 0);  // never stored: the store stamps now
  r.updated_at = At(1, 0);
  return r;
}

// One audit row as stored. The optional fields keep a NULL column apart from an empty text, which
// the tests depend on when they check for a missing actor, scope, before or after.
struct AuditRow {
  std::string restaurant_id;
  std::optional<std::string> actor;
  std::string action, route_id, scope_type;
  std::optional<std::string> scope_id, before, after, outbox;
  std::string occurred_at, created_at;
};

class PrintRouteStoreTest : public testing::StoreFixture {
 protected:
  // A fatal failure in the base SetUp only returns from that function, so it is tested here before
  // db_ is dereferenced.
  void SetUp() override {
    StoreFixture::SetUp();
    if (HasFatalFailure()) return;
    store_ = std::make_unique<PrintRouteStore>(*db_);
  }

  // Looks the row up by the exact id, without trimming. Uses EXPECT because ASSERT cannot be used
  // in a function that returns a value; when no row is found the test is marked failed and the
  // caller gets default fields.
  AuditRow Audit(const std::string& id) {
    AuditRow a;
    auto st = db_->QueryRow(ctx_,
                            "SELECT restaurant_id, actor_employee_id, action, route_id, scope_type, scope_id, "
                            "before_json, after_json, outbox_command_id, occurred_at, created_at "
                            "FROM printer_route_override_audit WHERE id = ?",
                            {id})
                  .Scan(a.restaurant_id, a.actor, a.action, a.route_id, a.scope_type, a.scope_id, a.before, a.after,
                        a.outbox, a.occurred_at, a.created_at);
    EXPECT_TRUE(st) << id << ": " << st.error().Text();
    return a;
  }

  // The table name is joined into the text because SQLite cannot bind it as a parameter; callers
  // pass literals.
  int64_t Count(const std::string& table) {
    // Starts at -1 so that a failed query cannot pass for an empty table where a test expects 0.
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRow(ctx_, "SELECT COUNT(*) FROM " + table, {}).Scan(n));
    return n;
  }

  // Decodes a stored before or after snapshot with the domain's own parser. An absent text fails
  // the test but is replaced by an empty object, so the optional is not dereferenced while empty.
  static receipt::PrintRoute FromJSON(const std::optional<std::string>& text) {
    EXPECT_TRUE(text.has_value());
    auto parsed = wire::Parse(text.value_or("{}"));
    EXPECT_TRUE(parsed);
    auto route = receipt::PrintRoute::FromJSON(*parsed);
    EXPECT_TRUE(route) << route.error().Text();
    return route.value_or(receipt::PrintRoute{});
  }

  static std::vector<std::string> IDs(const std::vector<receipt::PrintRoute>& routes) {
    std::vector<std::string> ids;
    for (const auto& r : routes) ids.push_back(r.id);
    return ids;
  }

  std::unique_ptr<PrintRouteStore> store_;
};

// Both changes succeed and only then does the callback fail. Had either change committed on its
// own, its route or audit row would survive and a count would be above 0.
TEST_F(PrintRouteStoreTest, ChangesJoinTheCallersTransaction) {
  // As the print queue's own-transaction operations do: inside a caller's
  // transaction each change runs in it and is undone with it.
  auto done = tx_->WithinTx(ctx_, [&](const ::platform::Context& tx) -> ::platform::Status {
    if (auto r = store_->CreatePrintRoute(tx, Route("r1", "P1"), "a1", "", At(10, 0)); !r) return ::platform::Fail(r.error());
    if (auto r = store_->DeactivatePrintRoute(tx, "r1", "a2", "", At(10, 1)); !r) return ::platform::Fail(r.error());
    return ::platform::Fail(::platform::Error("abort"));
  });
  ASSERT_FALSE(done);
  // The text shows that the failure came from the last line of the callback and not from one of
  // the two store calls.
  EXPECT_EQ(done.error().Text(), "abort");
  EXPECT_EQ(Count("print_routes"), 0);
  EXPECT_EQ(Count("printer_route_override_audit"), 0);
}

// The input route carries At(1, 0) in both stamps and the call passes At(10, 0), so the result
// shows which of them is used. The audit id goes in as " a1 " and is found as "a1", which shows
// that it is trimmed.
TEST_F(PrintRouteStoreTest, CreateStampsNowAndWritesItsAuditRow) {
  auto created = store_->CreatePrintRoute(ctx_, Route("r1", "P1"), " a1 ", "", At(10, 0));
  ASSERT_TRUE(created) << created.error().Text();
  EXPECT_EQ(created->created_at, At(10, 0));
  EXPECT_EQ(created->updated_at, At(10, 0));
  EXPECT_EQ(created->scope_id, "sp-1");
  EXPECT_TRUE(created->is_required);

  auto a = Audit("a1");
  EXPECT_EQ(a.restaurant_id, "R");
  // An empty actor id is stored as NULL, not as empty text.
  EXPECT_FALSE(a.actor.has_value());
  EXPECT_EQ(a.action, "create");
  EXPECT_EQ(a.route_id, "r1");
  EXPECT_EQ(a.scope_type, "sales_point");
  EXPECT_EQ(a.scope_id, "sp-1");
  EXPECT_FALSE(a.before.has_value());
  EXPECT_FALSE(a.outbox.has_value());
  EXPECT_EQ(a.occurred_at, DBTime(At(10, 0)));
  EXPECT_EQ(a.created_at, a.occurred_at);
  auto after = FromJSON(a.after);
  EXPECT_EQ(after.id, "r1");
  EXPECT_EQ(after.created_at, At(10, 0));
  EXPECT_EQ(after.printer_id, "P1");

  // A restaurant-wide route keeps its scope id absent, in the row and the JSON.
  auto whole = store_->CreatePrintRoute(ctx_, Route("r2", "P1", std::nullopt), "a2", "emp-1", At(10, 1));
  ASSERT_TRUE(whole) << whole.error().Text();
  EXPECT_FALSE(whole->scope_id.has_value());
  auto a2 = Audit("a2");
  EXPECT_EQ(a2.actor, "emp-1");
  EXPECT_FALSE(a2.scope_id.has_value());
  ASSERT_TRUE(a2.after.has_value());
  // Searches for the key itself: an absent scope id must be left out of the JSON, not written as
  // null.
  EXPECT_EQ(a2.after->find("scope_id"), std::string::npos);
}

// The route is deactivated first, so the update starts from an inactive row and its before
// snapshot must show that state rather than the created one.
TEST_F(PrintRouteStoreTest, UpdateKeepsRestaurantAndCreationTimeAndAuditsBothSides) {
  ASSERT_TRUE(store_->CreatePrintRoute(ctx_, Route("r1", "P1"), "a1", "emp", At(10, 0)));
  ASSERT_TRUE(store_->DeactivatePrintRoute(ctx_, "r1", "a2", "emp", At(10, 5)));

  auto change = Route(" r1 ", "P2", "sp-2");
  change.id = " r1 ";
  // The restaurant of the input is ignored: the stored "R" has to win over "OTHER", just as the
  // stored creation time wins over the At(1, 0) that Route sets.
  change.restaurant_id = "OTHER";
  change.is_required = false;
  change.sort_order = 5;
  auto updated = store_->UpdatePrintRoute(ctx_, change, "a3", "emp", At(11, 0));
  ASSERT_TRUE(updated) << updated.error().Text();
  EXPECT_EQ(updated->restaurant_id, "R");
  EXPECT_EQ(updated->created_at, At(10, 0));
  EXPECT_EQ(updated->updated_at, At(11, 0));
  EXPECT_EQ(updated->printer_id, "P2");
  EXPECT_TRUE(updated->is_active);  // reactivated by an update
  EXPECT_FALSE(updated->is_required);
  EXPECT_EQ(updated->sort_order, 5);

  auto a = Audit("a3");
  EXPECT_EQ(a.action, "update");
  EXPECT_EQ(a.scope_id, "sp-2");  // the scope after the change
  auto before = FromJSON(a.before);
  EXPECT_FALSE(before.is_active);
  EXPECT_EQ(before.printer_id, "P1");
  EXPECT_EQ(before.scope_id, "sp-1");
  auto after = FromJSON(a.after);
  EXPECT_TRUE(after.is_active);
  EXPECT_EQ(after.printer_id, "P2");
}

// Deactivation is not a no-op on an inactive route: the second call moves updated_at from At(11,
// 0) to At(12, 0) and adds another audit row.
TEST_F(PrintRouteStoreTest, DeactivatingTwiceWritesADeleteAuditEachTime) {
  ASSERT_TRUE(store_->CreatePrintRoute(ctx_, Route("r1", "P1"), "a1", "emp", At(10, 0)));
  for (const auto& [audit, at] : {std::pair{"d1", At(11, 0)}, std::pair{"d2", At(12, 0)}}) {
    auto off = store_->DeactivatePrintRoute(ctx_, " r1 ", audit, "emp", at);
    ASSERT_TRUE(off) << off.error().Text();
    EXPECT_FALSE(off->is_active);
    EXPECT_EQ(off->updated_at, at);
    auto a = Audit(audit);
    EXPECT_EQ(a.action, "delete");
    EXPECT_EQ(a.route_id, "r1");
    EXPECT_EQ(a.scope_id, "sp-1");
    // The audit records a delete, so there is no after side, although the route row itself stays
    // in the table.
    EXPECT_FALSE(a.after.has_value());
    EXPECT_TRUE(a.before.has_value());
  }
  // One row for the create (a1) and one for each deactivation (d1, d2).
  EXPECT_EQ(Count("printer_route_override_audit"), 3);
  auto all = store_->ListPrintRoutes(ctx_, "R");
  ASSERT_TRUE(all);
  EXPECT_EQ(IDs(*all), (std::vector<std::string>{"r1"}));
}

// The cases run one after another on the same two routes, r1 on P1 and r2 on P2, both in scope
// sp-1. Each one relies on its predecessors having left nothing behind, and the state is compared
// once at the end.
TEST_F(PrintRouteStoreTest, FailedChangesLeaveNeitherRouteNorAudit) {
  ASSERT_TRUE(store_->CreatePrintRoute(ctx_, Route("r1", "P1"), "a1", "emp", At(10, 0)));
  ASSERT_TRUE(store_->CreatePrintRoute(ctx_, Route("r2", "P2"), "a2", "emp", At(10, 0)));

  struct Case {
    std::string name;
    std::function<::platform::Status()> change;
    // A sentinel matched with Is, so the check does not depend on the wording of the error.
    const ::platform::Sentinel& want;
  };
  // Drops the route and keeps success or error, so that every store call fits the one signature in
  // Case.
  auto status = [](auto result) -> ::platform::Status {
    if (!result) return ::platform::Fail(result.error());
    return {};
  };
  // The first four cases use new audit ids, so only the route lookup or write can fail. The last
  // three change routes in ways that would succeed, for example r2 to the free printer P5, but
  // reuse a1 or a2, so the failure comes from the audit row.
  std::vector<Case> cases = {
      {"update of a missing route", [&] { return status(store_->UpdatePrintRoute(ctx_, Route("nope", "P9"), "x1", "", At(11, 0))); },
       domain::ErrNotFound},
      {"deactivate of a missing route", [&] { return status(store_->DeactivatePrintRoute(ctx_, "nope", "x2", "", At(11, 0))); },
       domain::ErrNotFound},
      {"create onto an active printer and scope", [&] { return status(store_->CreatePrintRoute(ctx_, Route("r3", "P1"), "x3", "", At(11, 0))); },
       domain::ErrDuplicateResource},
      {"update onto an active printer and scope", [&] { return status(store_->UpdatePrintRoute(ctx_, Route("r2", "P1"), "x4", "", At(11, 0))); },
       domain::ErrDuplicateResource},
      // The audit insert fails after the route write: both go.
      {"create whose audit id is taken", [&] { return status(store_->CreatePrintRoute(ctx_, Route("r4", "P4"), "a1", "", At(11, 0))); },
       domain::ErrDuplicateResource},
      {"update whose audit id is taken", [&] { return status(store_->UpdatePrintRoute(ctx_, Route("r2", "P5"), "a1", "", At(11, 0))); },
       domain::ErrDuplicateResource},
      {"deactivate whose audit id is taken", [&] { return status(store_->DeactivatePrintRoute(ctx_, "r2", "a2", "", At(11, 0))); },
       domain::ErrDuplicateResource},
  };
  for (const auto& c : cases) {
    auto st = c.change();
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(st.error().Is(c.want)) << c.name << ": " << st.error().Text();
  }

  // Only a1 and a2 from the setup remain.
  EXPECT_EQ(Count("printer_route_override_audit"), 2);
  auto all = store_->ListPrintRoutes(ctx_, "R");
  ASSERT_TRUE(all) << all.error().Text();
  // Fatal on a mismatch, because the element access below needs a second route and takes it to be
  // r2.
  ASSERT_EQ(IDs(*all), (std::vector<std::string>{"r1", "r2"}));
  for (const auto& r : *all) {
    EXPECT_TRUE(r.is_active) << r.id;
    // The failed changes all ran with At(11, 0), so a write that was not undone would show in this
    // stamp.
    EXPECT_EQ(r.updated_at, At(10, 0)) << r.id;
  }
  EXPECT_EQ((*all)[1].printer_id, "P2");
}

// All routes have the scope type "section" and differ in scope id, sort order and time. A printer
// is used only once within a scope, since a second active route for the same pair would be refused
// as a duplicate.
TEST_F(PrintRouteStoreTest, ListsFilterByScopeAndOrder) {
  auto add = [&](const std::string& id, const std::string& printer, std::optional<std::string> scope, int sort,
                 TimePoint at) {
    auto r = Route(id, printer, scope);
    r.scope_type = "section";
    r.sort_order = sort;
    auto created = store_->CreatePrintRoute(ctx_, r, "audit-" + id, "", at);
    ASSERT_TRUE(created) << id << ": " << created.error().Text();
  };
  add("s-late", "P1", "sec-1", 1, At(10, 5));
  add("s-early", "P2", "sec-1", 1, At(10, 0));
  add("s-first", "P3", "sec-1", 0, At(10, 9));
  add("s-off", "P4", "sec-1", 0, At(10, 0));
  add("other", "P1", "sec-2", 0, At(10, 0));
  add("none", "P1", std::nullopt, 3, At(10, 0));
  ASSERT_TRUE(store_->DeactivatePrintRoute(ctx_, "s-off", "audit-off", "", At(10, 10)));

  auto scoped = store_->ListActivePrintRoutes(ctx_, " R ", " section ", std::optional<std::string>(" sec-1 "));
  ASSERT_TRUE(scoped) << scoped.error().Text();
  // The inactive s-off is left out. s-first leads with sort order 0 although it was created last;
  // s-early and s-late share sort order 1.
  EXPECT_EQ(IDs(*scoped), (std::vector<std::string>{"s-first", "s-early", "s-late"}));

  // An absent scope id matches only routes that have none; it does not mean every section.
  auto unscoped = store_->ListActivePrintRoutes(ctx_, "R", "section", std::nullopt);
  ASSERT_TRUE(unscoped) << unscoped.error().Text();
  EXPECT_EQ(IDs(*unscoped), (std::vector<std::string>{"none"}));

  // No route has this scope type, and an empty list is a success, not an error.
  auto nothing = store_->ListActivePrintRoutes(ctx_, "R", "sales_point", std::nullopt);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());

  // The NULL scope sorts as the empty text, before every id.
  auto all = store_->ListPrintRoutes(ctx_, "R");
  ASSERT_TRUE(all) << all.error().Text();
  // The scope id outranks the sort order: "none" comes first with sort order 3, and "other" in
  // sec-2 comes last with 0. Within sec-1 the order is 0, 0, 1, 1, and the inactive s-off is
  // included.
  EXPECT_EQ(IDs(*all), (std::vector<std::string>{"none", "s-first", "s-off", "s-early", "s-late", "other"}));
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
