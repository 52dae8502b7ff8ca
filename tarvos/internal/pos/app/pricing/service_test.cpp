// Pricing service against a migrated database: adjustments from policies and
// from cashier input with every refusal, the shared application index, the
// editable-order checks, the events, and the pricing reads.
#include "tarvos/internal/pos/app/pricing/service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/clock/fake_clock.h"
#include "platform/clock/rfc3339.h"
#include "platform/idgen/uuid_generator.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/pricing/calculator.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"
#include "tarvos/internal/pos/infra/sqlite/testing/repository_fixture.h"

namespace tarvos::pos::app::pricing {
namespace {

namespace domain = ::tarvos::pos::domain;
namespace clock = ::platform::clock;
using domainpricing::OrderDiscount;
using domainpricing::OrderSurcharge;

// Carries its own single quotes because the SQL strings below splice it in directly as a literal.
const std::string kT = "'2026-01-01T00:00:00Z'";

// The outcome without the stored record, so discounts and surcharges share a table.
template <class T>
::platform::Status Outcome(const ::platform::Result<T>& r) {
  // Drops the value and keeps the error, so a test can hold the results of AddDiscount and
  // AddSurcharge in one variable of one type.
  if (!r) return std::unexpected(r.error());
  return {};
}

// Gives each test a fresh service over a small seeded database. The order O1 has two active lines
// worth 1200 and 500, so it comes to 1700, the figure that the pricing tests build on.
class PricingServiceTest : public ::tarvos::pos::infra::sqlite::testing::RepositoryFixture {
 protected:
  void SetUp() override {
    RepositoryFixture::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so without this check the
    // code below would go on to use a repository that may not exist.
    if (HasFatalFailure()) return;
    // The clock stands still at this time, which lets a test compare created_at with clock_.Now()
    // exactly.
    clock_.Set(*clock::ParseRFC3339("2026-12-15T12:00:00Z"));
    auto& r = *repo_;
    // The fixture's single repository implements all the interfaces, so it fills the eight slots.
    service_ = std::make_unique<Service>(PricingPorts{r, r, r, r, r, r, r, r}, *tx_, ids_, clock_);
    const std::string& t = kT;
    Exec("INSERT INTO restaurants (id, name, timezone, currency, active, created_at, updated_at) VALUES "
         "('R1', 'One', 'UTC', 'EUR', 1, " + t + ", " + t + "), ('R2', 'Two', 'UTC', 'EUR', 1, " + t + ", " + t + ")");
    // The cashier holds the three pricing permissions but not "pos.pricing.manager", which some
    // policies below require. The clerk holds none of them and serves for the gate's refusals.
    Exec("INSERT INTO roles (id, name, permissions_json, active, created_at, updated_at) VALUES "
         "('cashier', 'Cashier', '{\"pos.pricing.view\":true,\"pos.pricing.discount.apply\":true,"
         "\"pos.pricing.surcharge.apply\":true}', 1, " + t + ", " + t + "), "
         "('clerk', 'Clerk', '{\"pos.order.view\":true}', 1, " + t + ", " + t + ")");
    // Zoe has the same role as Anna but works in R2, so a refusal she meets on an R1 order comes
    // from the restaurant check and not from a permission.
    Exec("INSERT INTO employees (id, restaurant_id, role_id, name, pin_hash, active, created_at, updated_at) VALUES "
         "('anna', 'R1', 'cashier', 'Anna', '', 1, " + t + ", " + t + "), "
         "('carl', 'R1', 'clerk', 'Carl', '', 1, " + t + ", " + t + "), "
         "('zoe', 'R2', 'cashier', 'Zoe', '', 1, " + t + ", " + t + ")");
    // Session ids follow the pattern "s-" plus the employee id, which Meta relies on. The loop
    // variable is a std::string, since the concatenation would not compile with plain character
    // pointers.
    for (const std::string who : {"anna", "carl", "zoe"}) {
      Exec("INSERT INTO auth_sessions (id, restaurant_id, device_id, node_device_id, client_device_id, employee_id, "
           "status, started_at, last_seen_at, created_at, updated_at) VALUES ('s-" + who + "', '" +
           (who == "zoe" ? "R2" : "R1") + "', 'N1', 'N1', 'pos-1', '" + who + "', 'active', " + t + ", " + t + ", " +
           t + ", " + t + ")");
    }
    InsertOrder("O1");
    // L1 carries a modifier and the taxed profile, L2 has no currency and a
    // profile that is not stored, L3 is voided.
    InsertLine("L1", "O1", 1000, 1200, "EUR", "'tp-vat'", "active", "2026-01-01T00:00:01Z");
    Exec("INSERT INTO order_line_modifiers (id, order_line_id, modifier_group_id, modifier_option_id, name, "
         "quantity, unit_price, total_price) VALUES ('m1', 'L1', 'g1', 'o1', 'Cheese', 2, 100, 200)");
    // The spaces around the profile id exercise the trimming before the profile lookup.
    InsertLine("L2", "O1", 500, 500, "", "' tp-missing '", "active", "2026-01-01T00:00:02Z");
    // The 700 of this line must not appear in any total: the active lines give 1200 + 500 = 1700.
    InsertLine("L3", "O1", 700, 700, "EUR", "NULL", "voided", "2026-01-01T00:00:03Z");
    Exec("INSERT INTO tax_profiles (id, name, created_at, updated_at) VALUES ('tp-vat', 'VAT', " + t + ", " + t + ")");
    // 1000 basis points are 10 percent, and the exclusive mode adds the tax on top of the price.
    Exec("INSERT INTO tax_rules (id, tax_profile_id, name, kind, mode, rate_basis_points, priority, created_at, "
         "updated_at) VALUES ('vat10', 'tp-vat', 'VAT 10', 'percentage', 'exclusive', 1000, 1, " + t + ", " + t + ")");
    // Columns: id, restaurant, kind, name, scope, amount kind, amount,
    // basis points, index, permission, manual, active.
    Exec("INSERT INTO pricing_policies (id, restaurant_id, kind, name, scope, amount_kind, amount_minor, "
         "value_basis_points, application_index, requires_permission, manual, active, created_at, updated_at) VALUES "
         "('pol-pct', 'R1', 'discount', ' Ten off ', 'order', 'percentage', 0, 1000, 1, '', 0, 1, " + t + ", " + t + "), "
         "('pol-line', 'R1', 'discount', 'Line off', 'line', 'fixed', 100, 0, 2, '', 0, 1, " + t + ", " + t + "), "
         "('pol-svc', 'R1', 'surcharge', 'Service', 'order', 'fixed', 50, 0, 3, '  ', 0, 1, " + t + ", " + t + "), "
         "('pol-mgr', 'R1', 'discount', '  ', 'order', 'fixed', 10, 0, 4, ' pos.pricing.manager ', 0, 1, " + t + ", " +
         t + "), "
         "('pol-sur-line', 'R1', 'surcharge', 'Per line', 'line', 'fixed', 5, 0, 5, '', 0, 1, " + t + ", " + t + "), "
         "('pol-manual', 'R1', 'surcharge', 'Override', 'order', 'fixed', 5, 0, 0, '', 1, 1, " + t + ", " + t + "), "
         "('pol-zero', 'R1', 'discount', 'Zero', 'order', 'fixed', 5, 0, 0, 'pos.pricing.manager', 0, 1, " + t + ", " +
         t + "), "
         "('pol-off', 'R1', 'surcharge', 'Old', 'order', 'fixed', 5, 0, 6, '', 1, 0, " + t + ", " + t + "), "
         "('pol-r2', 'R2', 'discount', 'Theirs', 'order', 'fixed', 5, 0, 7, '', 0, 0, " + t + ", " + t + ")");
  }

  // The defaults give an order that Meta("anna") may change: open, on device N1 and in restaurant
  // R1. A test overrides one of them to provoke the matching refusal.
  void InsertOrder(const std::string& id, const std::string& status = "open", const std::string& device = "N1",
                   const std::string& restaurant = "R1") {
    Exec("INSERT INTO orders (id, edge_order_id, restaurant_id, device_id, shift_id, status, table_id, table_name, "
         "opened_at, created_at, updated_at) VALUES ('" + id + "', 'e-" + id + "', '" + restaurant + "', '" + device +
         "', 'sh-1', '" + status + "', 'T1', 'Table 1', " + kT + ", " + kT + ", " + kT + ")");
  }
  // The tax profile is a piece of raw SQL, so the caller writes the quotes or NULL; the other text
  // arguments are quoted here. The total is passed separately from the unit price because it may
  // include modifiers.
  void InsertLine(const std::string& id, const std::string& order_id, int64_t unit_price, int64_t total,
                  const std::string& currency, const std::string& tax_profile_sql, const std::string& status,
                  const std::string& created) {
    Exec("INSERT INTO order_lines (id, order_id, menu_item_id, catalog_item_id, name, quantity, unit_price, "
         "total_price, currency_code, tax_profile_id, status, created_at, updated_at) VALUES ('" + id + "', '" +
         order_id + "', 'mi-" + id + "', 'ci-" + id + "', 'Dish " + id + "', 1, " + std::to_string(unit_price) +
         ", " + std::to_string(total) + ", '" + currency + "', " + tax_profile_sql + ", '" + status + "', '" +
         created + "', '" + created + "')");
  }

  // The padded node device id checks that the service normalises metadata before it compares
  // devices, since orders are stored under plain "N1". The command id stays blank, so the service
  // makes one unless a test sets it.
  static shared::CommandMeta Meta(const std::string& employee, std::string origin = "edge_device") {
    shared::CommandMeta meta;
    meta.node_device_id = " N1 ";
    meta.client_device_id = "pos-1";
    meta.actor_employee_id = employee;
    meta.session_id = "s-" + employee;
    meta.origin = std::move(origin);
    return meta;
  }
  // Names a policy and leaves the amount fields untouched, as the service requires when a policy
  // id is given.
  static AddDiscountCommand Discount(std::string policy, std::string order_id = "O1") {
    AddDiscountCommand command;
    command.meta = Meta("anna");
    command.order_id = std::move(order_id);
    command.pricing_policy_id = std::move(policy);
    return command;
  }
  // The blank policy id selects the ad-hoc path, so scope, index, kind and amount must come from
  // the command. The defaults take 10 off the order.
  static AddDiscountCommand AdHocDiscount(std::string order_id, int index, std::string kind = "fixed",
                                          int64_t amount = 10) {
    AddDiscountCommand command = Discount("", std::move(order_id));
    command.scope = "order";
    command.application_index = index;
    command.amount_kind = std::move(kind);
    command.amount_minor = amount;
    return command;
  }
  static AddSurchargeCommand Surcharge(std::string policy, std::string order_id = "O1") {
    AddSurchargeCommand command;
    command.meta = Meta("anna");
    command.order_id = std::move(order_id);
    command.pricing_policy_id = std::move(policy);
    return command;
  }
  // Sets no scope: the transient surcharge policy has to come out order-scoped by itself for this
  // command to be accepted.
  static AddSurchargeCommand AdHocSurcharge(std::string order_id, int index) {
    AddSurchargeCommand command = Surcharge("", std::move(order_id));
    command.application_index = index;
    command.amount_kind = "fixed";
    command.amount_minor = 10;
    return command;
  }

  // Starts at -1 so that a failed query cannot be mistaken for a count of zero. It uses EXPECT
  // because the ASSERT macros do not work in a function that returns a value.
  int64_t Count(const std::string& sql) {
    int64_t n = -1;
    EXPECT_TRUE(db_->QueryRow(ctx_, sql, {}).Scan(n));
    return n;
  }
  // Counts rows of both kinds across all orders, so a test that adds orders must include their
  // adjustments in the expected number.
  int64_t Adjustments() {
    return Count("SELECT (SELECT count(*) FROM order_line_discounts) + (SELECT count(*) FROM order_surcharges)");
  }
  // Zero here shows that a refused write left no event behind, not just no adjustment.
  int64_t Events() { return Count("SELECT count(*) FROM pos_sync_outbox"); }

  // The clock and the id generator are declared before the service, which holds references to
  // them. Members are destroyed in reverse order, so the service goes first.
  clock::FakeClock clock_;
  ::platform::idgen::UUIDGenerator ids_;
  std::unique_ptr<Service> service_;
};

// Follows one policy discount from the command through the stored row to the outbox, then adds a
// line discount under another index and finally repeats the first command.
TEST_F(PricingServiceTest, PercentDiscountFromPolicyIsStoredWithPolicyAmountsAndAnnounced) {
  // The spaces show that the policy id is trimmed both for the lookup and in the stored record.
  auto command = Discount(" pol-pct ");
  command.meta.command_id = "cmd-d1";
  auto d = service_->AddDiscount(ctx_, command);
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_FALSE(d->id.empty());
  EXPECT_EQ(d->order_id, "O1");
  EXPECT_EQ(d->pricing_policy_id, "pol-pct");
  EXPECT_FALSE(d->order_line_id);
  EXPECT_EQ(d->scope, "order");
  EXPECT_EQ(d->application_index, 1);
  EXPECT_EQ(d->amount_kind, "percentage");
  EXPECT_EQ(d->value_basis_points, 1000);
  EXPECT_EQ(d->reason, "Ten off");  // the trimmed policy name
  EXPECT_EQ(d->created_at, clock_.Now());

  auto stored = repo_->ListOrderDiscounts(ctx_, "O1");
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  // Comparing the JSON of both checks the whole record through storage, so a field lost on the way
  // into or out of the database shows up.
  EXPECT_EQ((*stored)[0].ToJSON(), d->ToJSON());

  auto outbox = repo_->ListOutbox(ctx_, 10);
  ASSERT_TRUE(outbox);
  ASSERT_EQ(outbox->size(), 1u);
  const auto& row = (*outbox)[0];
  EXPECT_EQ(row.command_id, "cmd-d1");
  EXPECT_EQ(row.command_type, "OrderDiscountApplied");
  EXPECT_EQ(row.aggregate_type, "Order");
  EXPECT_EQ(row.aggregate_id, "O1");
  EXPECT_EQ(row.restaurant_id, "R1");
  auto envelope = domain::wire::Json::parse(row.payload_json);
  EXPECT_EQ(envelope.value("shift_id", ""), "sh-1");
  // The expected side is dumped and parsed again so that both sides are parsed documents and
  // number types cannot differ by origin.
  EXPECT_EQ(envelope["payload"]["data"], domain::wire::Json::parse(d->ToJSON().dump()));

  // A line target and a reason are not cashier amount fields.
  auto line = Discount("pol-line");
  // The padded target must be stored as "L2", and the command's own reason must win over the
  // policy name "Line off".
  line.order_line_id = " L2 ";
  line.reason = " Burnt ";
  line.scope = "  ";  // blank is not a manual field either
  auto ld = service_->AddDiscount(ctx_, line);
  ASSERT_TRUE(ld) << ld.error().Text();
  EXPECT_EQ(ld->order_line_id, "L2");
  EXPECT_EQ(ld->reason, "Burnt");
  EXPECT_EQ(ld->amount_kind, "fixed");
  EXPECT_EQ(ld->amount_minor, 100);

  // A second command without an id gets one of its own, so both events exist.
  auto events = repo_->ListOutboxByCommandType(ctx_, "OrderDiscountApplied", 10);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 2u);
  // The order of the two events is not assumed; whichever does not carry "cmd-d1" is the one with
  // the generated id.
  const std::string& other_id =
      (*events)[0].command_id == "cmd-d1" ? (*events)[1].command_id : (*events)[0].command_id;
  EXPECT_FALSE(other_id.empty());
  EXPECT_NE(other_id, "cmd-d1");

  // The policy's index 1 is also taken by now, so the expected error shows that the duplicate
  // command check runs before the index check.
  auto again = service_->AddDiscount(ctx_, command);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(domain::ErrDuplicateCommand)) << again.error().Text();
}

// Tries both sources of a surcharge, a policy and cashier input, and expects the same kind in the
// result, the stored row and the event.
TEST_F(PricingServiceTest, SurchargeIsAlwaysAServiceCharge) {
  auto from_policy = service_->AddSurcharge(ctx_, Surcharge("pol-svc"));
  ASSERT_TRUE(from_policy) << from_policy.error().Text();
  EXPECT_EQ(from_policy->kind, "service_charge");
  EXPECT_EQ(from_policy->pricing_policy_id, "pol-svc");
  EXPECT_EQ(from_policy->amount_kind, "fixed");
  EXPECT_EQ(from_policy->amount_minor, 50);
  EXPECT_EQ(from_policy->application_index, 3);
  EXPECT_EQ(from_policy->reason, "Service");

  auto ad_hoc = AdHocSurcharge("O1", 8);
  // A kind is accepted on an ad-hoc surcharge but has no effect on what is stored.
  ad_hoc.kind = "pb1_service_fee";
  auto s = service_->AddSurcharge(ctx_, ad_hoc);
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(s->kind, "service_charge");
  // Without a policy there is neither an id to record nor a name to fall back on, so both
  // optionals stay empty.
  EXPECT_FALSE(s->pricing_policy_id);
  EXPECT_FALSE(s->reason);
  EXPECT_EQ(s->application_index, 8);

  auto stored = repo_->ListOrderSurcharges(ctx_, "O1");
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 2u);
  EXPECT_EQ((*stored)[1].kind, "service_charge");
  auto events = repo_->ListOutboxByCommandType(ctx_, "OrderSurchargeApplied", 10);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 2u);
  int matched = 0;
  for (const auto& row : *events) {
    auto data = domain::wire::Json::parse(row.payload_json)["payload"]["data"];
    // Picks out the ad-hoc surcharge's event by record id, since the order of the list is not
    // relied on.
    if (data.value("id", "") != s->id) continue;
    ++matched;
    EXPECT_EQ(data, domain::wire::Json::parse(s->ToJSON().dump()));
  }
  // Without this count the loop could skip both events and the test would still pass.
  EXPECT_EQ(matched, 1);
}

TEST_F(PricingServiceTest, CashierFieldsBesideAPolicyAreRefusedBeforeAnyRead) {
  // A null function marks a field that this test does not try for that command: scope for
  // surcharges, kind for discounts. The lambdas capture nothing, so they convert to plain function
  // pointers.
  struct Case {
    const char* name;
    void (*discount)(AddDiscountCommand&);
    void (*surcharge)(AddSurchargeCommand&);
  };
  const Case cases[] = {
      {"scope", [](AddDiscountCommand& c) { c.scope = "order"; }, nullptr},
      {"application_index", [](AddDiscountCommand& c) { c.application_index = 3; },
       [](AddSurchargeCommand& c) { c.application_index = -1; }},
      {"amount_kind", [](AddDiscountCommand& c) { c.amount_kind = "fixed"; },
       [](AddSurchargeCommand& c) { c.amount_kind = "percentage"; }},
      {"amount_minor", [](AddDiscountCommand& c) { c.amount_minor = 1; },
       [](AddSurchargeCommand& c) { c.amount_minor = -5; }},
      {"value_basis_points", [](AddDiscountCommand& c) { c.value_basis_points = 100; },
       [](AddSurchargeCommand& c) { c.value_basis_points = 100; }},
      {"kind", nullptr, [](AddSurchargeCommand& c) { c.kind = "manual"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An unknown order: the refusal comes before the order is looked at.
    if (c.discount) {
      // Were the order read first, the unknown id would give a not-found error, so the expected
      // message proves the order of the checks.
      auto command = Discount("pol-pct", "no-such-order");
      c.discount(command);
      auto r = service_->AddDiscount(ctx_, command);
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Is(domain::ErrInvalidOperation));
      EXPECT_EQ(r.error().Text(), "invalid domain operation: cashier discount fields must come from pricing policy");
    }
    if (c.surcharge) {
      auto command = Surcharge("pol-svc", "no-such-order");
      c.surcharge(command);
      auto r = service_->AddSurcharge(ctx_, command);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), "invalid domain operation: cashier surcharge fields must come from pricing policy");
    }
  }
  // An order id of spaces is refused by PrepareCommand, before the policy id is looked at.
  auto blank_order = Discount("pol-pct", "   ");
  auto r = service_->AddDiscount(ctx_, blank_order);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "invalid domain operation: order_id is required");
  EXPECT_EQ(Adjustments(), 0);
}

// Where a policy breaks more than one rule, the expected error fixes which check comes first. The
// seeded policies are built for this: "pol-r2" is foreign and inactive, "pol-off" inactive and
// manual, "pol-zero" has index 0 and a permission the cashier lacks.
TEST_F(PricingServiceTest, PolicyChecksStopAtTheFirstFailure) {
  // An empty text means that only the kind of error is compared, as for the repository's not-found
  // message.
  struct Case {
    const char* policy;
    bool surcharge;
    const ::platform::Sentinel* kind;
    std::string text;
  };
  const Case cases[] = {
      {"no-such-policy", false, &domain::ErrNotFound, ""},
      // Also inactive: the restaurant is checked first.
      {"pol-r2", false, &domain::ErrForbidden, "forbidden: pricing policy belongs to another restaurant"},
      // Also manual: inactivity is checked first.
      {"pol-off", true, &domain::ErrInvariantViolation, "domain invariant violation: pricing policy is inactive"},
      // Also index 0 and of the other kind for a discount.
      {"pol-manual", false, &domain::ErrForbidden,
       "forbidden: manual override pricing policy is outside pilot runtime flow"},
      {"pol-svc", false, &domain::ErrInvalidOperation, "invalid domain operation: pricing policy kind mismatch"},
      {"pol-pct", true, &domain::ErrInvalidOperation, "invalid domain operation: pricing policy kind mismatch"},
      // Also needs a permission the cashier lacks.
      {"pol-zero", false, &domain::ErrInvalidOperation,
       "invalid domain operation: pricing policy application_index must be positive"},
      {"pol-mgr", false, &domain::ErrForbidden, "forbidden: permission  pos.pricing.manager  is required"},
      {"pol-sur-line", true, &domain::ErrInvalidOperation, "invalid domain operation: surcharge policy must be order-scoped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    // The same policy can be sent through either method, which is how a kind mismatch is provoked:
    // "pol-svc" as a discount and "pol-pct" as a surcharge.
    auto r = c.surcharge ? Outcome(service_->AddSurcharge(ctx_, Surcharge(c.policy)))
                         : Outcome(service_->AddDiscount(ctx_, Discount(c.policy)));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(*c.kind)) << r.error().Text();
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().Text(), c.text);
    }
  }
  EXPECT_EQ(Adjustments(), 0);
  // None of the cases succeeds, so the cases cannot influence one another through stored rows or
  // used indexes.
  EXPECT_EQ(Events(), 0);
}

// Uses the policy that refuses Anna in the previous test, so the only thing that makes it pass
// here is the missing operator.
TEST_F(PricingServiceTest, PolicyPermissionIsNotAskedOfAnOriginWithoutOperator) {
  auto command = Discount("pol-mgr");
  // The blank employee together with this origin is what makes the gate return no operator instead
  // of an error.
  command.meta = Meta("", "cloud_sync");
  auto d = service_->AddDiscount(ctx_, command);
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_FALSE(d->reason);  // blank reason and blank policy name
  EXPECT_EQ(d->amount_minor, 10);
}

// Covers the four pairings of the two kinds, each on an order of its own, so an index used in one
// case does not disturb the next.
TEST_F(PricingServiceTest, ApplicationIndexIsUniqueAcrossDiscountsAndSurchargesOfOneOrder) {
  struct Case {
    const char* name;
    bool first_surcharge, second_surcharge;
  };
  const Case cases[] = {
      {"discount then discount", false, false},
      {"surcharge then surcharge", true, true},
      {"discount then surcharge", false, true},
      {"surcharge then discount", true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string order = "OI" + std::to_string(++n);
    InsertOrder(order);
    // The line is worth 1000, so an adjustment of 10 passes the calculator and the second write
    // can only fail on the shared index.
    InsertLine("LI" + std::to_string(n), order, 1000, 1000, "EUR", "NULL", "active", "2026-01-01T00:00:01Z");
    auto add = [&](bool surcharge) -> ::platform::Status {
      if (surcharge) return Outcome(service_->AddSurcharge(ctx_, AdHocSurcharge(order, 4)));
      return Outcome(service_->AddDiscount(ctx_, AdHocDiscount(order, 4)));
    };
    auto first = add(c.first_surcharge);
    ASSERT_TRUE(first) << first.error().Text();
    auto second = add(c.second_surcharge);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().Text(), "invalid domain operation: duplicate application_index");
    // The same index on another order is free.
    auto elsewhere = service_->AddDiscount(ctx_, AdHocDiscount("O1", 20 + n));
    EXPECT_TRUE(elsewhere) << elsewhere.error().Text();
  }
  // Four cases leave two rows each, the first adjustment and the one on O1; the refused second one
  // leaves none.
  EXPECT_EQ(Adjustments(), 8);
}

// Checks line targets in another order, voided, unknown and missing, and the opposite mistake of a
// target on an order-scoped policy.
TEST_F(PricingServiceTest, LineTargetsMustBeActiveLinesOfTheOrder) {
  InsertOrder("O2");
  InsertLine("L-other", "O2", 100, 100, "EUR", "NULL", "active", "2026-01-01T00:00:01Z");
  struct Case {
    const char* policy;
    const char* line;
    const ::platform::Sentinel* kind;  // null: accepted
    std::string text;
  };
  // The accepted case comes last and uses the same policy, so it also shows that the refusals
  // before it left index 2 free.
  const Case cases[] = {
      {"pol-line", "L-other", &domain::ErrInvariantViolation,
       "domain invariant violation: discount line target is not active in order"},
      {"pol-line", "L3", &domain::ErrInvariantViolation,
       "domain invariant violation: discount line target is not active in order"},
      {"pol-line", "no-such-line", &domain::ErrNotFound, ""},
      {"pol-line", "", &domain::ErrNotFound, ""},
      {"pol-pct", " L1 ", &domain::ErrInvalidOperation,
       "invalid domain operation: order-scoped discount policy must not receive order_line_id"},
      {"pol-line", "L1", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.policy) + " on " + c.line);
    auto command = Discount(c.policy);
    command.order_line_id = c.line;
    auto r = service_->AddDiscount(ctx_, command);
    if (c.kind == nullptr) {
      ASSERT_TRUE(r) << r.error().Text();
      // The only accepted case targets L1, which is why the id can be written out here.
      EXPECT_EQ(r->order_line_id, "L1");
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(*c.kind)) << r.error().Text();
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().Text(), c.text);
    }
  }
  EXPECT_EQ(Adjustments(), 1);
}

// Each order breaks one condition while the others hold, so the error names the check that was
// meant. The precheck part then blocks and releases the same order.
TEST_F(PricingServiceTest, OnlyTheDevicesOpenOrderWithoutIssuedPrecheckTakesAdjustments) {
  InsertOrder("O-dev", "open", "N2");
  InsertOrder("O-locked", "locked");
  struct Case {
    const char* order;
    const ::platform::Sentinel* kind;
    std::string text;
  };
  const Case cases[] = {
      {"no-such-order", &domain::ErrNotFound, ""},
      {"O-dev", &domain::ErrInvariantViolation, "domain invariant violation: order device does not match command device"},
      {"O-locked", &domain::ErrInvariantViolation, "domain invariant violation: cannot change pricing for non-open order"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    auto r = service_->AddSurcharge(ctx_, Surcharge("pol-svc", c.order));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(*c.kind)) << r.error().Text();
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().Text(), c.text);
    }
  }

  // An issued precheck is enough to freeze the order even though its status is still "open".
  Exec("INSERT INTO prechecks (id, order_id, status, version, created_at, issued_at) VALUES "
       "('p1', 'O1', 'issued', 1, " + kT + ", " + kT + ")");
  auto frozen = service_->AddDiscount(ctx_, Discount("pol-pct"));
  ASSERT_FALSE(frozen);
  EXPECT_EQ(frozen.error().Text(), "domain invariant violation: cannot change pricing with active precheck");
  // Cancelling the precheck must make the order editable again; the same command then succeeds, so
  // nothing of the refused attempt was kept.
  Exec("UPDATE prechecks SET status = 'cancelled' WHERE id = 'p1'");
  auto thawed = service_->AddDiscount(ctx_, Discount("pol-pct"));
  EXPECT_TRUE(thawed) << thawed.error().Text();

  // Without the apply permission the gate refuses.
  auto clerk = Discount("pol-line");
  // The command also lacks the line target its policy needs, but the gate runs earlier and its
  // refusal is the one returned.
  clerk.meta = Meta("carl");
  auto denied = service_->AddDiscount(ctx_, clerk);
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().Is(domain::ErrForbidden)) << denied.error().Text();
  // The single row is the discount accepted after the precheck was cancelled.
  EXPECT_EQ(Adjustments(), 1);
}

// These commands pass the service's own checks or reach the calculator's limits, so the row is
// already inserted when most of them fail. The zero counts at the end show that the transaction
// took it back.
TEST_F(PricingServiceTest, AdjustmentTheCalculatorRefusesIsRolledBack) {
  struct Case {
    const char* name;
    AddDiscountCommand command;
  };
  // One unit more than the lines are worth; the last case of this test takes the full 1700 and is
  // accepted, which fixes the limit from both sides.
  auto too_big = AdHocDiscount("O1", 2, "fixed", 1701);  // the order comes to 1700
  auto bad_kind = AdHocDiscount("O1", 2, "bogus");
  auto bad_scope = AdHocDiscount("O1", 2);
  bad_scope.scope = "table";
  auto negative = AdHocDiscount("O1", 2, "fixed", -1);
  const Case cases[] = {{"larger than the order", too_big},
                        {"unknown amount kind", bad_kind},
                        {"unknown scope", bad_scope},
                        {"negative amount", negative}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = service_->AddDiscount(ctx_, c.command);
    ASSERT_FALSE(r);
    // Only the kind of error is compared. A leftover row would make the next case fail with the
    // same kind, as they share index 2, so the count below is what really proves the rollback.
    EXPECT_TRUE(r.error().Is(domain::ErrInvalidOperation)) << r.error().Text();
  }
  // Ad-hoc input does not pass the checks for stored policies, so an index of 0 has to be caught
  // separately from the "pol-zero" case.
  auto zero_index = service_->AddSurcharge(ctx_, AdHocSurcharge("O1", 0));
  ASSERT_FALSE(zero_index);
  EXPECT_TRUE(zero_index.error().Is(domain::ErrInvalidOperation)) << zero_index.error().Text();
  EXPECT_EQ(Adjustments(), 0);
  EXPECT_EQ(Events(), 0);

  // The whole order still fits exactly.
  auto exact = service_->AddDiscount(ctx_, AdHocDiscount("O1", 2, "fixed", 1700));
  EXPECT_TRUE(exact) << exact.error().Text();
}

// Checks a few known figures first and then compares the whole result with a calculation from
// inputs written by hand, so an input that the service drops or alters becomes visible.
TEST_F(PricingServiceTest, PricingReadHandsTheCalculatorTheActiveLinesAndStoredAdjustments) {
  ASSERT_TRUE(service_->AddDiscount(ctx_, Discount("pol-pct")));
  ASSERT_TRUE(service_->AddSurcharge(ctx_, Surcharge("pol-svc")));

  auto priced = service_->GetOrderPricingAsOperator(ctx_, "O1", Meta("anna"));
  ASSERT_TRUE(priced) << priced.error().Text();
  EXPECT_EQ(priced->currency_code, "EUR");
  EXPECT_EQ(priced->subtotal_minor, 1700);  // L3 is voided
  // Ten percent, or 1000 basis points, of 1700 is 170.
  EXPECT_EQ(priced->discount_total_minor, 170);
  // A fixed amount from the policy, so it does not depend on the discount applied before it.
  EXPECT_EQ(priced->surcharge_total_minor, 50);
  ASSERT_EQ(priced->lines.size(), 2u);
  EXPECT_EQ(priced->lines[0].order_line_id, "L1");
  ASSERT_EQ(priced->lines[0].modifiers.size(), 1u);
  EXPECT_EQ(priced->lines[0].modifiers[0].total_minor, 200);
  EXPECT_EQ(priced->lines[1].currency_code, "EUR");  // blank on the line
  // Only L1's profile is stored; L2 is priced without tax.
  ASSERT_EQ(priced->taxes.size(), 1u);
  EXPECT_EQ(priced->taxes[0].order_line_id, "L1");
  EXPECT_EQ(priced->lines[1].tax_total_minor, 0);

  // The same inputs built by hand give the same result.
  using domainpricing::OrderLineInput;
  std::vector<OrderLineInput> lines(2);
  // Filled by position, in the member order of OrderLineInput. The subtotal of 1200 is 1000 plus
  // two modifiers at 100.
  lines[0] = {"L1", "mi-L1", "ci-L1", "Dish L1", 1, 1000, {{"g1", "o1", "Cheese", 2, 100, 200}}, 1200, "EUR",
              "tp-vat"};
  // The currency is the restaurant's, as the stored line has none, while the profile id keeps its
  // spaces because the service hands it over unchanged.
  lines[1] = {"L2", "mi-L2", "ci-L2", "Dish L2", 1, 500, {}, 500, "EUR", " tp-missing "};
  auto discounts = repo_->ListOrderDiscounts(ctx_, "O1");
  auto surcharges = repo_->ListOrderSurcharges(ctx_, "O1");
  // Only the stored profile is asked for; leaving out "tp-missing" must make no difference to the
  // result.
  auto profiles = repo_->ListTaxProfilesByIDs(ctx_, {"tp-vat"});
  auto rules = repo_->ListTaxRulesByProfileIDs(ctx_, {"tp-vat"});
  ASSERT_TRUE(discounts && surcharges && profiles && rules);
  auto want = domainpricing::Calculator{}.Calculate("EUR", lines, *discounts, *surcharges, *profiles, *rules);
  ASSERT_TRUE(want) << want.error().Text();
  EXPECT_EQ(priced->ToJSON(), want->ToJSON());

  // The ungated method must agree with the operator's read, since the writes and the operator read
  // share one loading path.
  auto internal = service_->CalculateOrderPricing(ctx_, "O1");
  ASSERT_TRUE(internal) << internal.error().Text();
  EXPECT_EQ(internal->ToJSON(), want->ToJSON());
}

// Each operator is tried on an order of both restaurants, so the refusals depend on the pairing
// and not on the employee or the order alone.
TEST_F(PricingServiceTest, PricingReadAnswersOnlyTheOperatorsRestaurant) {
  // The order is on device N1 like O1, so only the restaurant sets it apart.
  InsertOrder("O-R2", "open", "N1", "R2");
  InsertLine("L-R2", "O-R2", 300, 300, "EUR", "NULL", "active", "2026-01-01T00:00:01Z");
  struct Case {
    const char* who;
    const char* order;
    const ::platform::Sentinel* kind;  // null: answered
  };
  const Case cases[] = {
      {"anna", "O1", nullptr},
      {"zoe", "O-R2", nullptr},
      {"zoe", "O1", &domain::ErrForbidden},
      {"anna", "O-R2", &domain::ErrForbidden},
      {"anna", "no-such-order", &domain::ErrNotFound},
      {"carl", "O1", &domain::ErrForbidden},  // lacks "pos.pricing.view"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.who) + " reads " + c.order);
    // The read does not ask for the order's device or status, only for the view permission and the
    // matching restaurant.
    auto r = service_->GetOrderPricingAsOperator(ctx_, c.order, Meta(c.who));
    if (c.kind == nullptr) {
      EXPECT_TRUE(r) << r.error().Text();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(*c.kind)) << r.error().Text();
  }
}

// Two policies share index 0, so the expected list also fixes the tie-break: "pol-manual" comes
// before "pol-zero" by id, and the others follow by index from 1 to 5.
TEST_F(PricingServiceTest, PolicyListIsTheSessionRestaurantsActivePoliciesInApplicationOrder) {
  auto listed = service_->ListActivePricingPoliciesAsOperator(ctx_, Meta("anna"));
  ASSERT_TRUE(listed) << listed.error().Text();
  std::vector<std::string> ids;
  for (const auto& p : *listed) ids.push_back(p.id);
  // Inactive and other restaurants' policies are left out, manual ones kept.
  EXPECT_EQ(ids, (std::vector<std::string>{"pol-manual", "pol-zero", "pol-pct", "pol-line", "pol-svc", "pol-mgr",
                                           "pol-sur-line"}));

  // The gate lets this origin through without an operator, so the refusal comes from the list
  // itself, which needs an operator's restaurant.
  auto unattended = service_->ListActivePricingPoliciesAsOperator(ctx_, Meta("", "cloud_sync"));
  ASSERT_FALSE(unattended);
  EXPECT_EQ(unattended.error().Text(), "invalid domain operation: operator session is required");

  // Carl belongs to the right restaurant, so this refusal rests on the missing view permission
  // alone.
  auto clerk = service_->ListActivePricingPoliciesAsOperator(ctx_, Meta("carl"));
  ASSERT_FALSE(clerk);
  EXPECT_TRUE(clerk.error().Is(domain::ErrForbidden)) << clerk.error().Text();
}

}  // namespace
}  // namespace tarvos::pos::app::pricing
