/*
 * Checks the store for receipt printers, their physical bindings and receipt templates against the
 * fixture's database. Tests seed rows with raw SQL, which lets them set up states the store itself
 * would refuse or normalise, then call the store and read the outcome back through it or straight
 * from the tables. Two ways of writing printers are contrasted: a master apply that replaces a
 * restaurant's cloud printers, and edge calls that create or change one printer. Restaurant and
 * printer ids padded with spaces recur as inputs, because most calls trim them before matching.
 */
#include "tarvos/internal/pos/infra/sqlite/printer_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::infra::sqlite {
namespace {

namespace chrono = std::chrono;
namespace receipt = ::tarvos::pos::domain::receipt;
using ::platform::Status;

// Input form, with whole seconds. The store writes nine fractional digits, so raw column checks
// must compare with kStoredSynced instead.
constexpr std::string_view kSynced = "2025-03-01T10:00:00Z";
// kSynced as the store keeps it.
constexpr std::string_view kStoredSynced = "2025-03-01T10:00:00.000000000Z";

// Values differ on purpose from the rows the Printer() helper seeds: tcp against usb, cp866
// against an empty codepage, full against partial, cpl 48 against 32, cloud_version 3 against 1.
// An assertion on them therefore proves that the row was rewritten. The origin is left unset,
// since an apply is expected to store "cloud" by itself.
receipt::Printer Tcp(const std::string& id, const std::string& restaurant, const std::string& name) {
  receipt::Printer p;
  p.id = id;
  p.restaurant_id = restaurant;
  p.name = name;
  p.type = "tcp";
  p.address = "10.0.0.5";
  p.port = 9100;
  p.codepage = "cp866";
  p.paper_cut_type = "full";
  p.cpl = 48;
  p.is_active = true;
  p.cloud_version = 3;
  return p;
}

// A binding that passes validation as it stands, so a test can spoil one field and know which one
// caused the refusal.
receipt::PrinterPhysicalBinding Usb(const std::string& printer_id) {
  receipt::PrinterPhysicalBinding b;
  b.printer_id = printer_id;
  b.adapter_kind = "quillon";
  b.binding_ref = "usb-1-2";
  b.transport = "usb";
  // sys_days counts in UTC, so this is 09:00 UTC on 1 March 2025. It has to differ from kZeroTime,
  // which the store refuses as a binding time.
  b.bound_at = chrono::time_point_cast<chrono::nanoseconds>(chrono::sys_days{chrono::year{2025} / 3 / 1} +
                                                           chrono::hours{9});
  return b;
}

class PrinterStoreTest : public testing::StoreFixture {
 protected:
  // The store is built on *db_, so the base has to run first. A fatal assertion in the base only
  // returns from the base's own function; without the check, this one would go on to dereference
  // db_.
  void SetUp() override {
    StoreFixture::SetUp();
    if (HasFatalFailure()) return;
    store_ = std::make_unique<PrinterStore>(*db_);
  }

  // Goes round the store so that a test can choose any origin and active flag. Arguments are
  // pasted into the SQL text, so they must not contain a single quote.
  void Printer(const std::string& id, const std::string& restaurant, const std::string& origin,
               const std::string& name, int active = 1) {
    Exec("INSERT INTO receipt_printers (id, restaurant_id, name, type, address, port, codepage, paper_cut_type, "
         "cpl, is_active, origin, cloud_version, synced_at) VALUES ('" + id + "', '" + restaurant + "', '" + name +
         "', 'usb', NULL, NULL, '', 'partial', 32, " + std::to_string(active) + ", '" + origin +
         "', 1, '2025-01-01T00:00:00Z')");
  }

  void Binding(const std::string& printer_id) {
    Exec("INSERT INTO printer_physical_bindings (printer_id, adapter_kind, binding_ref, transport, bound_at) "
         "VALUES ('" + printer_id + "', 'quillon', 'ref-" + printer_id + "', 'usb', '2025-01-01T00:00:00Z')");
  }

  // Reads the column as raw text to show the exact stored format. NULL comes back as "".
  std::string SyncedAt(const std::string& id) {
    std::optional<std::string> synced;
    auto st = db_->QueryRow(ctx_, "SELECT synced_at FROM receipt_printers WHERE id = ?", {id}).Scan(synced);
    EXPECT_TRUE(st) << st.error().Text();
    return synced.value_or("");
  }

  // Lists printers of all restaurants, inactive ones included, so an exact comparison also catches
  // rows that should have gone or should not have appeared.
  std::vector<std::string> PrinterIDs() {
    std::vector<std::string> ids;
    auto rows = db_->Query(ctx_, "SELECT id FROM receipt_printers ORDER BY id", {});
    EXPECT_TRUE(rows);
    while (rows->Next()) {
      std::string id;
      EXPECT_TRUE(rows->Scan(id));
      ids.push_back(id);
    }
    return ids;
  }

  // False means the binding is really absent: any error other than ErrNotFound fails the test
  // instead of passing for a missing row.
  bool HasBinding(const std::string& printer_id) {
    auto got = store_->GetPrinterPhysicalBinding(ctx_, printer_id);
    if (!got) {
      EXPECT_TRUE(got.error().Is(domain::ErrNotFound)) << got.error().Text();
    }
    return got.has_value();
  }

  std::unique_ptr<PrinterStore> store_;
};

// Each seeded printer stands for one outcome: P1 is rewritten, P3 is dropped together with its
// binding, E survives as an edge printer and X survives because it belongs to R2. P2 is new.
TEST_F(PrinterStoreTest, PrintersApplyReplacesOnlyTheRestaurantsCloudPrinters) {
  Printer("P1", "R", "cloud", "Old bar");
  Printer("P3", "R", "cloud", "Gone");
  Printer("E", "R", "edge", "Operators");
  Printer("X", "R2", "cloud", "Other restaurant");
  Binding("P3");
  Binding("E");
  Binding("X");

  auto p1 = Tcp("P1", "R", "Bar");
  auto p2 = Tcp("P2", "R", "Kitchen");
  p2.address = "";
  p2.port = std::nullopt;
  p2.type = "usb";
  // The padded " R " has to be trimmed before matching, otherwise P3 would not be found and would
  // stay.
  auto applied = tx_->WithinTx(ctx_, [&](const Context& in_tx) -> Status {
    return store_->ReplaceMasterReceiptPrinters(in_tx, " R ", {p1, p2}, kSynced);
  });
  ASSERT_TRUE(applied) << applied.error().Text();

  EXPECT_EQ(PrinterIDs(), (std::vector<std::string>{"E", "P1", "P2", "X"}));
  EXPECT_FALSE(HasBinding("P3"));
  EXPECT_TRUE(HasBinding("E"));
  EXPECT_TRUE(HasBinding("X"));

  auto got1 = store_->GetReceiptPrinter(ctx_, "P1");
  ASSERT_TRUE(got1) << got1.error().Text();
  EXPECT_EQ(got1->name, "Bar");
  EXPECT_EQ(got1->type, "tcp");
  EXPECT_EQ(got1->address, "10.0.0.5");
  EXPECT_EQ(got1->port, 9100);
  EXPECT_EQ(got1->codepage, "cp866");
  EXPECT_EQ(got1->paper_cut_type, "full");
  EXPECT_EQ(got1->cpl, 48);
  EXPECT_EQ(got1->origin, "cloud");
  EXPECT_EQ(got1->cloud_version, 3);
  EXPECT_EQ(SyncedAt("P1"), kStoredSynced);

  auto got2 = store_->GetReceiptPrinter(ctx_, "P2");
  ASSERT_TRUE(got2) << got2.error().Text();
  EXPECT_EQ(got2->origin, "cloud");
  EXPECT_EQ(got2->address, "");
  EXPECT_FALSE(got2->port.has_value());

  auto edge = store_->GetReceiptPrinter(ctx_, "E");
  ASSERT_TRUE(edge) << edge.error().Text();
  EXPECT_EQ(edge->origin, "edge");
  EXPECT_EQ(edge->name, "Operators");
}

// An empty list is a real instruction, "no cloud printers", and not a reason to skip the apply.
// The call also works here without a surrounding WithinTx.
TEST_F(PrinterStoreTest, EmptyPrintersApplyRemovesEveryCloudPrinterAndBindingOfTheRestaurant) {
  Printer("P1", "R", "cloud", "A");
  Printer("P2", "R", "cloud", "B");
  Printer("E", "R", "edge", "C");
  Binding("P1");
  Binding("E");
  ASSERT_TRUE(store_->ReplaceMasterReceiptPrinters(ctx_, "R", {}, kSynced));
  EXPECT_EQ(PrinterIDs(), (std::vector<std::string>{"E"}));
  EXPECT_FALSE(HasBinding("P1"));
  EXPECT_TRUE(HasBinding("E"));
}

// On an id clash the cloud wins: the edge row is neither kept nor a cause of failure, and its
// origin changes to "cloud".
TEST_F(PrinterStoreTest, PrintersApplyTakesOverAnEdgePrinterOfTheSameID) {
  Printer("E", "R", "edge", "Local");
  auto cloud = Tcp("E", "R", "From cloud");
  ASSERT_TRUE(store_->ReplaceMasterReceiptPrinters(ctx_, "R", {cloud}, kSynced));
  auto got = store_->GetReceiptPrinter(ctx_, "E");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->origin, "cloud");
  EXPECT_EQ(got->name, "From cloud");
  EXPECT_EQ(got->cloud_version, 3);
}

// The apply succeeds and the callback then fails, so the outer transaction rolls back. This holds
// only while the store works inside the transaction carried by in_tx and commits nothing of its
// own.
TEST_F(PrinterStoreTest, PrintersApplyIsUndoneWithTheCallersTransaction) {
  Printer("P1", "R", "cloud", "A");
  Binding("P1");
  auto result = tx_->WithinTx(ctx_, [&](const Context& in_tx) -> Status {
    if (auto st = store_->ReplaceMasterReceiptPrinters(in_tx, "R", {Tcp("P2", "R", "B")}, kSynced); !st) return st;
    return ::platform::Fail(::platform::Error(domain::ErrInvalidOperation));
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(PrinterIDs(), (std::vector<std::string>{"P1"}));
  EXPECT_TRUE(HasBinding("P1"));
}

TEST_F(PrinterStoreTest, EdgePrinterCreateAndUpdate) {
  // Origin "cloud" and version 7 are bait: a create has to store "edge" and 0 whatever the caller
  // passes.
  auto edge = Tcp(" E1", "R", "Counter");
  edge.cloud_version = 7;
  edge.origin = "cloud";
  auto created = store_->CreateEdgeReceiptPrinter(ctx_, edge, kSynced);
  ASSERT_TRUE(created) << created.error().Text();
  EXPECT_EQ(created->id, " E1");  // the id is stored as given
  EXPECT_EQ(created->origin, "edge");
  EXPECT_EQ(created->cloud_version, 0);
  EXPECT_EQ(SyncedAt(" E1"), kStoredSynced);

  auto again = store_->CreateEdgeReceiptPrinter(ctx_, edge, kSynced);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(domain::ErrDuplicateResource)) << again.error().Text();

  // An operator change of a cloud printer keeps its restaurant, origin and
  // cloud version.
  Printer("C1", "R", "cloud", "Cloud");
  // The padded id must still find C1, unlike in a create, which keeps the padding. "OTHER", "edge"
  // and 99 must be ignored, leaving R, cloud and the seeded version 1.
  auto change = Tcp(" C1 ", "OTHER", "Renamed");
  change.is_active = false;
  change.address = "";
  change.port = std::nullopt;
  change.origin = "edge";
  change.cloud_version = 99;
  auto updated = store_->UpdateEdgeReceiptPrinter(ctx_, change, "2025-03-02T00:00:00Z");
  ASSERT_TRUE(updated) << updated.error().Text();
  EXPECT_EQ(updated->name, "Renamed");
  EXPECT_FALSE(updated->is_active);
  EXPECT_EQ(updated->address, "");
  EXPECT_FALSE(updated->port.has_value());
  EXPECT_EQ(updated->restaurant_id, "R");
  EXPECT_EQ(updated->origin, "cloud");
  EXPECT_EQ(updated->cloud_version, 1);
  EXPECT_EQ(SyncedAt("C1"), "2025-03-02T00:00:00.000000000Z");

  // An update never inserts: the unknown id gives ErrNotFound, and the read after it confirms that
  // no row was made.
  auto missing = store_->UpdateEdgeReceiptPrinter(ctx_, Tcp("NOPE", "R", "x"), kSynced);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(domain::ErrNotFound));
  auto not_there = store_->GetReceiptPrinter(ctx_, "NOPE");
  ASSERT_FALSE(not_there);
  EXPECT_TRUE(not_there.error().Is(domain::ErrNotFound));
}

TEST_F(PrinterStoreTest, ListLeavesOutInactivePrintersOfBothOriginsAndSortsByName) {
  // b2 goes in before b1 under the same name, so the expected b1, b2 shows that the tie is not
  // settled by insertion order.
  Printer("b2", "R", "cloud", "Bar");
  Printer("b1", "R", "edge", "Bar");
  Printer("a9", "R", "cloud", "Alpha");
  Printer("off1", "R", "cloud", "Aardvark", 0);
  Printer("off2", "R", "edge", "Aardvark", 0);
  Printer("elsewhere", "R2", "cloud", "Alpha");
  // Any non-zero flag counts as active.
  Exec("UPDATE receipt_printers SET is_active = 2 WHERE id = 'a9'");
  // Padding written straight into the column shows that the store trims the codepage when it
  // reads.
  Exec("UPDATE receipt_printers SET codepage = ' cp437 ' WHERE id = 'b1'");

  auto listed = store_->ListAllReceiptPrinters(ctx_, " R ");
  ASSERT_TRUE(listed) << listed.error().Text();
  std::vector<std::string> ids;
  for (const auto& p : *listed) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"b1", "b2"}));  // a9 has is_active 2, not 1
  EXPECT_EQ((*listed)[0].codepage, "cp437");

  // The two reads treat the flag differently: the list takes only 1, while a single read reports 2
  // as active.
  auto a9 = store_->GetReceiptPrinter(ctx_, "a9");
  ASSERT_TRUE(a9);
  EXPECT_TRUE(a9->is_active);

  // A restaurant without printers gives an empty list, not ErrNotFound.
  auto none = store_->ListAllReceiptPrinters(ctx_, "R3");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(PrinterStoreTest, BindingCreateReadAndDelete) {
  Printer("U1", "R", "edge", "USB");
  auto b = Usb(" U1 ");
  b.adapter_kind = " quillon ";
  b.display_label = "Front desk";
  b.bound_by_employee_id = "emp-1";
  auto created = store_->CreatePrinterPhysicalBinding(ctx_, b);
  ASSERT_TRUE(created) << created.error().Text();
  EXPECT_EQ(created->printer_id, "U1");
  EXPECT_EQ(created->adapter_kind, "quillon");
  EXPECT_EQ(created->transport, "usb");
  EXPECT_EQ(created->display_label, "Front desk");
  EXPECT_EQ(created->bound_by_employee_id, "emp-1");
  EXPECT_EQ(created->bound_at, b.bound_at);

  // Create does not overwrite an existing binding; changing one goes through
  // ReplacePrinterPhysicalBinding.
  auto second = store_->CreatePrinterPhysicalBinding(ctx_, Usb("U1"));
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(domain::ErrDuplicateResource)) << second.error().Text();

  ASSERT_TRUE(store_->DeletePrinterPhysicalBinding(ctx_, " U1 "));
  EXPECT_FALSE(HasBinding("U1"));
  // Deleting a binding that is already gone succeeds, so callers may repeat the call.
  ASSERT_TRUE(store_->DeletePrinterPhysicalBinding(ctx_, "U1"));

  // Optional texts come back absent; an unparsable time reads as zero.
  Exec("INSERT INTO printer_physical_bindings (printer_id, adapter_kind, binding_ref, transport, bound_at) "
       "VALUES ('U1', 'quillon', 'r', 'usb', 'yesterday')");
  auto plain = store_->GetPrinterPhysicalBinding(ctx_, "U1");
  ASSERT_TRUE(plain) << plain.error().Text();
  EXPECT_FALSE(plain->display_label.has_value());
  EXPECT_FALSE(plain->bound_by_employee_id.has_value());
  // The bad time does not fail the read. It yields the same kZeroTime that a create refuses.
  EXPECT_EQ(plain->bound_at, kZeroTime);
}

TEST_F(PrinterStoreTest, ABindingReplacementIsAllOrNothing) {
  Printer("U1", "R", "edge", "USB");
  auto fresh = store_->ReplacePrinterPhysicalBinding(ctx_, Usb(" U1 "));
  ASSERT_TRUE(fresh) << fresh.error().Text() << " (no earlier binding is fine)";
  auto next = Usb("U1");
  next.binding_ref = "usb-3-1";
  auto replaced = store_->ReplacePrinterPhysicalBinding(ctx_, next);
  ASSERT_TRUE(replaced) << replaced.error().Text();
  EXPECT_EQ(replaced->binding_ref, "usb-3-1");

  // The insert fails after the delete ran: the delete goes back with it.
  Exec("CREATE TRIGGER refuse_binding BEFORE INSERT ON printer_physical_bindings WHEN NEW.binding_ref = 'usb-bad' "
       "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  auto bad = Usb("U1");
  bad.binding_ref = "usb-bad";
  ASSERT_FALSE(store_->ReplacePrinterPhysicalBinding(ctx_, bad));
  // A second way to fail, by validation: the trigger does not match this binding's ref, "usb-1-2",
  // so the error comes from the transport.
  auto invalid = Usb("U1");
  invalid.transport = "lpt";
  auto refused = store_->ReplacePrinterPhysicalBinding(ctx_, invalid);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(domain::ErrInvalidOperation));
  // One read covers both failures: a lost row would mean the delete stayed, and "usb-1-2" that the
  // invalid binding got in.
  auto kept = store_->GetPrinterPhysicalBinding(ctx_, "U1");
  ASSERT_TRUE(kept) << kept.error().Text();
  EXPECT_EQ(kept->binding_ref, "usb-3-1");
}

// Transport is matched by case, so "USB" is refused where "usb" passes, and a ref of spaces alone
// counts as empty.
TEST_F(PrinterStoreTest, InvalidBindingWritesNothing) {
  Printer("U1", "R", "edge", "USB");
  auto upper = Usb("U1");
  upper.transport = "USB";
  auto unbound = Usb("U1");
  unbound.bound_at = kZeroTime;
  auto no_ref = Usb("U1");
  no_ref.binding_ref = "  ";
  for (const auto& b : {upper, unbound, no_ref}) {
    auto created = store_->CreatePrinterPhysicalBinding(ctx_, b);
    ASSERT_FALSE(created);
    EXPECT_TRUE(created.error().Is(domain::ErrInvalidOperation)) << created.error().Text();
  }
  EXPECT_FALSE(HasBinding("U1"));
}

// Unlike the printer apply, this one takes no restaurant: t-old of R9 has to go although nothing
// in the new set mentions R9.
TEST_F(PrinterStoreTest, TemplatesApplyReplacesTheTemplatesOfEveryRestaurant) {
  Exec("INSERT INTO receipt_templates (id, restaurant_id, document_type, name, content, level, cpl, printer_class, "
       "is_default, version) VALUES ('t-old', 'R9', 'ticket', 'Old', 'x', 1, 32, 'generic', 1, 1)");
  // Fields are filled by position, so a member added or moved in receipt::Template shifts these
  // values. The blank restaurant marks a template that belongs to no single one.
  receipt::Template shared{"t2", "  ", "precheck", "Precheck", "{{ total }}", 2, 48, "generic", true, 4};
  receipt::Template own{"t1", " R ", "check_nonfiscal", "Check", "body", 1, 32, "generic", false, 1};
  ASSERT_TRUE(store_->ReplaceMasterReceiptTemplates(ctx_, {shared, own}, kSynced));

  auto listed = store_->ListReceiptTemplates(ctx_);
  ASSERT_TRUE(listed) << listed.error().Text();
  ASSERT_EQ(listed->size(), 2u);
  // The list comes back sorted, since t2 was passed first.
  EXPECT_EQ((*listed)[0].id, "t1");
  EXPECT_EQ((*listed)[0].restaurant_id, "R");
  EXPECT_FALSE((*listed)[0].is_default);
  EXPECT_EQ((*listed)[1].id, "t2");
  EXPECT_EQ((*listed)[1].restaurant_id, "");
  EXPECT_EQ((*listed)[1].content, "{{ total }}");
  EXPECT_EQ((*listed)[1].level, 2);
  EXPECT_EQ((*listed)[1].cpl, 48);
  EXPECT_TRUE((*listed)[1].is_default);
  EXPECT_EQ((*listed)[1].version, 4);

  // The store reads a missing restaurant as "", which hides whether the column holds NULL or an
  // empty text. Only the raw query shows that it is NULL.
  std::optional<std::string> restaurant;
  ASSERT_TRUE(db_->QueryRow(ctx_, "SELECT restaurant_id FROM receipt_templates WHERE id = 't2'", {}).Scan(restaurant));
  EXPECT_FALSE(restaurant.has_value());

  ASSERT_TRUE(store_->ReplaceMasterReceiptTemplates(ctx_, {}, kSynced));
  auto empty = store_->ListReceiptTemplates(ctx_);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace tarvos::pos::infra::sqlite
