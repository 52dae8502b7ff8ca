/*
 * Stores receipt printers, the physical binding of a printer to a device, and receipt templates in
 * SQLite. Reads go through queryer(ctx) and writes through execer(ctx), so a call made with a
 * transaction's context takes part in that transaction. The two ReplaceMaster methods issue
 * several statements and open no transaction, so they need one from the caller;
 * ReplacePrinterPhysicalBinding opens its own. Creates and updates of single rows read the row
 * back and return what was stored. The column lists, the scan functions and the argument lists are
 * matched by position and must change together.
 */
#include "tarvos/internal/pos/infra/sqlite/printer_store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/text/text.h"
#include "platform/sqlite/database.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
using ::platform::text::TrimSpace;
using ::platform::sqlite::Arg;
using ::platform::sqlite::Rows;
namespace receipt = ::tarvos::pos::domain::receipt;

// The stale deletes bind this value, which keeps printers of any other origin out of their reach.
constexpr std::string_view kCloudOrigin = "cloud";
constexpr std::string_view kEdgeOrigin = "edge";

// The first twelve columns; synced_at is written but never read.
#define PRINTER_READ_COLUMNS \
  "id, restaurant_id, name, type, address, port, codepage, paper_cut_type, cpl, is_active, origin, cloud_version"

// Has no condition on is_active, so a deactivated printer can still be fetched by its id.
constexpr std::string_view kGetPrinter = "SELECT " PRINTER_READ_COLUMNS " FROM receipt_printers WHERE id = ?";
constexpr std::string_view kListActivePrinters =
    "SELECT " PRINTER_READ_COLUMNS
    " FROM receipt_printers WHERE restaurant_id = ? AND is_active = 1 ORDER BY name ASC, id ASC";
// Thirteen placeholders: the twelve read columns and synced_at, in the order PrinterInsertArgs
// produces.
constexpr std::string_view kInsertPrinter =
    "INSERT INTO receipt_printers (" PRINTER_READ_COLUMNS
    ", synced_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
#undef PRINTER_READ_COLUMNS

// The twelve new values come first and the id is bound last, unlike the insert, where the id comes
// first.
constexpr std::string_view kUpdateMasterPrinter =
    "UPDATE receipt_printers SET restaurant_id = ?, name = ?, type = ?, address = ?, port = ?, codepage = ?, "
    "paper_cut_type = ?, cpl = ?, is_active = ?, origin = ?, cloud_version = ?, synced_at = ? WHERE id = ?";
// Restaurant, origin and cloud version belong to the printer's source and stay.
constexpr std::string_view kUpdateEdgePrinter =
    "UPDATE receipt_printers SET name = ?, type = ?, address = ?, port = ?, codepage = ?, paper_cut_type = ?, "
    "cpl = ?, is_active = ?, synced_at = ? WHERE id = ?";

// The two deletes of a printers apply share their conditions; the bindings go
// first because they reference the printers.
constexpr std::string_view kDeleteStaleBindings =
    "DELETE FROM printer_physical_bindings WHERE printer_id IN "
    "(SELECT id FROM receipt_printers WHERE restaurant_id = ? AND origin = ?";
// Open-ended like the statement above: the keep condition, if there is one, is appended to the
// text.
constexpr std::string_view kDeleteStalePrinters = "DELETE FROM receipt_printers WHERE restaurant_id = ? AND origin = ?";

// ScanPrinterPhysicalBinding and the insert in CreatePrinterPhysicalBinding both follow this
// column order.
#define BINDING_COLUMNS \
  "printer_id, adapter_kind, binding_ref, transport, display_label, bound_at, bound_by_employee_id"
constexpr std::string_view kGetBinding =
    "SELECT " BINDING_COLUMNS " FROM printer_physical_bindings WHERE printer_id = ?";
constexpr std::string_view kInsertBinding =
    "INSERT INTO printer_physical_bindings (" BINDING_COLUMNS ") VALUES (?, ?, ?, ?, ?, ?, ?)";
#undef BINDING_COLUMNS
constexpr std::string_view kDeleteBinding = "DELETE FROM printer_physical_bindings WHERE printer_id = ?";

// ScanTemplate reads these ten columns by position; the insert adds synced_at as the eleventh
// value.
#define TEMPLATE_READ_COLUMNS \
  "id, restaurant_id, document_type, name, content, level, cpl, printer_class, is_default, version"
constexpr std::string_view kListTemplates =
    "SELECT " TEMPLATE_READ_COLUMNS " FROM receipt_templates ORDER BY id ASC";
constexpr std::string_view kInsertTemplate =
    "INSERT INTO receipt_templates (" TEMPLATE_READ_COLUMNS ", synced_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
#undef TEMPLATE_READ_COLUMNS
constexpr std::string_view kDeleteTemplates = "DELETE FROM receipt_templates";

// Turns NULL and blank text alike into an empty string. The result is copied into a string of its
// own, since a view of the value_or temporary would not outlive this statement.
std::string TrimmedOrEmpty(const std::optional<std::string>& text) {
  return std::string(TrimSpace(text.value_or("")));
}

// Works for a single row and for a Rows cursor, so the get and the list decode printers in the
// same way. The Scan arguments must keep the order of PRINTER_READ_COLUMNS. The caller should use
// out only on success.
template <class Source>
Status ScanReceiptPrinter(const Source& src, receipt::Printer& out) {
  // Read as optionals because these columns may hold NULL; the domain type has plain strings, so
  // NULL becomes empty below.
  std::optional<std::string> address, codepage, paper_cut_type;
  int64_t is_active = 0;
  auto scanned = src.Scan(out.id, out.restaurant_id, out.name, out.type, address, out.port, codepage,
                          paper_cut_type, out.cpl, is_active, out.origin, out.cloud_version);
  if (!scanned) return scanned;
  out.address = TrimmedOrEmpty(address);
  out.codepage = TrimmedOrEmpty(codepage);
  out.paper_cut_type = TrimmedOrEmpty(paper_cut_type);
  out.is_active = is_active != 0;
  return {};
}

// The time is stored as text and is parsed only after the scan has succeeded; the other columns go
// straight into the binding.
template <class Source>
Status ScanPrinterPhysicalBinding(const Source& src, receipt::PrinterPhysicalBinding& out) {
  std::string bound_at;
  auto scanned = src.Scan(out.printer_id, out.adapter_kind, out.binding_ref, out.transport, out.display_label,
                          bound_at, out.bound_by_employee_id);
  if (!scanned) return scanned;
  out.bound_at = ParseDBTime(bound_at);
  return {};
}

// A NULL restaurant is read as an empty id, the reverse of the NullIfEmpty in
// ReplaceMasterReceiptTemplates.
template <class Source>
Status ScanTemplate(const Source& src, receipt::Template& out) {
  std::optional<std::string> restaurant_id;
  int64_t is_default = 0;
  auto scanned = src.Scan(out.id, restaurant_id, out.document_type, out.name, out.content, out.level, out.cpl,
                          out.printer_class, is_default, out.version);
  if (!scanned) return scanned;
  out.restaurant_id = TrimmedOrEmpty(restaurant_id);
  out.is_default = is_default != 0;
  return {};
}

// The 13 insert values of a printer, in table order.
std::vector<Arg> PrinterInsertArgs(const receipt::Printer& p, std::string_view origin, int64_t cloud_version,
                                   std::string_view synced_at) {
  // Origin and cloud version come from the parameters, not from p, so the calling method decides
  // them whatever the given printer says. An empty address is stored as NULL, while codepage and
  // paper cut type are passed as they are.
  return {p.id,  p.restaurant_id, p.name,   p.type,        NullIfEmpty(p.address), p.port, p.codepage,
          p.paper_cut_type, p.cpl, p.is_active, origin, cloud_version, DBTimeText(synced_at)};
}

// " AND id NOT IN (?, ...)" for a non-empty keep list; an empty list keeps
// nothing, so the condition falls away.
std::string KeepCondition(const std::vector<receipt::Printer>& printers, std::vector<Arg>& args) {
  if (printers.empty()) return "";
  // Two printers a and b give " AND id NOT IN (?, ?)" and add a and b to args. Placeholders are
  // positional, so args must already hold the values for the conditions that precede this text.
  std::string cond = " AND id NOT IN (";
  for (size_t i = 0; i < printers.size(); ++i) {
    cond += i == 0 ? "?" : ", ?";
    args.emplace_back(printers[i].id);
  }
  cond += ")";
  return cond;
}

}  // namespace

// With cloud printers A and B and an edge printer E stored, the list B, C deletes A with its
// binding, updates B in place, inserts C and leaves E alone. An empty list deletes every cloud
// printer of the restaurant.
Status PrinterStore::ReplaceMasterReceiptPrinters(const Context& ctx, std::string_view restaurant_id,
                                                  const std::vector<receipt::Printer>& printers,
                                                  std::string_view synced_at) {
  auto& db = execer(ctx);
  // Restaurant and origin must come first: KeepCondition appends the ids behind them, and the same
  // list then serves both deletes.
  std::vector<Arg> args{TrimSpace(restaurant_id), kCloudOrigin};
  const std::string keep = KeepCondition(printers, args);
  // The binding delete ends inside an open subquery, so the keep condition goes in first and the
  // parenthesis is closed here.
  if (auto st = Written(db.ExecContext(ctx, std::string(kDeleteStaleBindings) + keep + ")", args)); !st) return st;
  if (auto st = Written(db.ExecContext(ctx, std::string(kDeleteStalePrinters) + keep, args)); !st) return st;
  for (const auto& p : printers) {
    // Updates first and inserts only when no row has the id. Deleting and inserting again would
    // also need the printer's binding to be removed, whereas an update in place leaves it
    // untouched.
    auto updated = db.Exec(ctx, kUpdateMasterPrinter,
                           {p.restaurant_id, p.name, p.type, NullIfEmpty(p.address), p.port, p.codepage,
                            p.paper_cut_type, p.cpl, p.is_active, kCloudOrigin, p.cloud_version, DBTimeText(synced_at), p.id});
    if (!updated) return Fail(NormalizeErr(updated.error()));
    // SQLite counts a matched row even if none of its values changed, so an unchanged printer does
    // not fall through to the insert and collide with itself.
    if (*updated > 0) continue;
    auto values = PrinterInsertArgs(p, kCloudOrigin, p.cloud_version, synced_at);
    if (auto st = Written(db.ExecContext(ctx, kInsertPrinter, values)); !st) return st;
  }
  return {};
}

// Stores the printer with the edge origin and cloud version 0, whatever the argument holds in
// those fields.
Result<receipt::Printer> PrinterStore::CreateEdgeReceiptPrinter(const Context& ctx, const receipt::Printer& printer,
                                                                std::string_view now) {
  auto values = PrinterInsertArgs(printer, kEdgeOrigin, 0, now);
  if (auto st = Written(execer(ctx).ExecContext(ctx, kInsertPrinter, values)); !st) return Fail(st.error());
  // Read back by the id as written.
  receipt::Printer out;
  // Queries directly instead of calling GetReceiptPrinter, which trims the id and so would look
  // for a different one if the written id had spaces around it.
  if (auto st = ScanReceiptPrinter(queryer(ctx).QueryRow(ctx, kGetPrinter, {printer.id}), out); !st) {
    return Fail(NormalizeErr(st.error()));
  }
  return out;
}

// Trims the id once and uses it for both the update and the read-back. The get ignores is_active,
// so an update that switches the printer off still returns it.
Result<receipt::Printer> PrinterStore::UpdateEdgeReceiptPrinter(const Context& ctx, const receipt::Printer& printer,
                                                                std::string_view now) {
  const std::string id(TrimSpace(printer.id));
  auto updated = execer(ctx).Exec(ctx, kUpdateEdgePrinter,
                                  {printer.name, printer.type, NullIfEmpty(printer.address), printer.port,
                                   printer.codepage, printer.paper_cut_type, printer.cpl, printer.is_active, DBTimeText(now), id});
  if (!updated) return Fail(NormalizeErr(updated.error()));
  // No row matched the id. The update itself succeeds in that case, so the count is the only sign
  // of a missing printer.
  if (*updated == 0) return Fail(Error(domain::ErrNotFound));
  return GetReceiptPrinter(ctx, id);
}

// Returns only the active printers of the restaurant, by name and then by id, so that printers of
// the same name keep a stable order.
Result<std::vector<receipt::Printer>> PrinterStore::ListAllReceiptPrinters(const Context& ctx,
                                                                           std::string_view restaurant_id) {
  return ReadAll<receipt::Printer>(queryer(ctx).Query(ctx, kListActivePrinters, {TrimSpace(restaurant_id)}),
                                   ScanReceiptPrinter<Rows>);
}

Result<receipt::Printer> PrinterStore::GetReceiptPrinter(const Context& ctx, std::string_view id) {
  receipt::Printer out;
  // A failed query and a missing row both surface at the scan, so this one check covers them.
  if (auto st = ScanReceiptPrinter(queryer(ctx).QueryRow(ctx, kGetPrinter, {TrimSpace(id)}), out); !st) {
    return Fail(NormalizeErr(st.error()));
  }
  return out;
}

// Validates before it writes. The printer id, adapter kind and binding ref are stored trimmed, the
// transport and label as given; the read-back uses the same trimmed id.
Result<receipt::PrinterPhysicalBinding> PrinterStore::CreatePrinterPhysicalBinding(
    const Context& ctx, const receipt::PrinterPhysicalBinding& binding) {
  if (auto st = binding.ValidateForCreate(); !st) return Fail(st.error());
  const std::string printer_id(TrimSpace(binding.printer_id));
  auto inserted = execer(ctx).Exec(ctx, kInsertBinding,
                                   {printer_id, TrimSpace(binding.adapter_kind), TrimSpace(binding.binding_ref),
                                    binding.transport, binding.display_label, DBTime(binding.bound_at),
                                    binding.bound_by_employee_id});
  if (auto st = Written(inserted); !st) return Fail(st.error());
  return GetPrinterPhysicalBinding(ctx, printer_id);
}

Result<receipt::PrinterPhysicalBinding> PrinterStore::GetPrinterPhysicalBinding(const Context& ctx,
                                                                                std::string_view printer_id) {
  receipt::PrinterPhysicalBinding out;
  auto row = queryer(ctx).QueryRow(ctx, kGetBinding, {TrimSpace(printer_id)});
  if (auto st = ScanPrinterPhysicalBinding(row, out); !st) return Fail(NormalizeErr(st.error()));
  return out;
}

// Removes the binding and leaves the printer itself in place.
Status PrinterStore::DeletePrinterPhysicalBinding(const Context& ctx, std::string_view printer_id) {
  return Written(execer(ctx).Exec(ctx, kDeleteBinding, {TrimSpace(printer_id)}));
}

// Swaps the binding of a printer in one transaction, so a failed insert does not leave the printer
// without its former binding.
Result<receipt::PrinterPhysicalBinding> PrinterStore::ReplacePrinterPhysicalBinding(
    const Context& ctx, const receipt::PrinterPhysicalBinding& binding) {
  // Checked before the transaction starts, so an invalid binding is turned down without touching
  // the stored one.
  if (auto st = binding.ValidateForCreate(); !st) return Fail(st.error());
  receipt::PrinterPhysicalBinding out;
  ::tarvos::platform::tx::TxManager own(db());
  // Both calls must get tx and not the outer ctx, because the context decides which handle execer
  // and queryer use.
  auto done = own.WithinTx(ctx, [&](const Context& tx) -> Status {
    if (auto st = DeletePrinterPhysicalBinding(tx, binding.printer_id); !st) return st;
    auto stored = CreatePrinterPhysicalBinding(tx, binding);
    if (!stored) return Fail(stored.error());
    out = std::move(*stored);
    return {};
  });
  // Looks at the outcome of the whole transaction: out may be filled already when the commit
  // fails, and must not be returned then.
  if (!done) return Fail(done.error());
  return out;
}

// Nothing is matched by id here: the whole table is emptied and refilled, so an empty list leaves
// no templates at all. The first failing insert stops the loop.
Status PrinterStore::ReplaceMasterReceiptTemplates(const Context& ctx, const std::vector<receipt::Template>& templates,
                                                   std::string_view synced_at) {
  auto& db = execer(ctx);
  if (auto st = Written(db.Exec(ctx, kDeleteTemplates, {})); !st) return st;
  for (const auto& t : templates) {
    // A blank restaurant id is trimmed to empty and then stored as NULL, so a value of spaces does
    // not end up as an id.
    auto restaurant_id = std::string(TrimSpace(t.restaurant_id));
    auto inserted = db.Exec(ctx, kInsertTemplate,
                            {t.id, NullIfEmpty(restaurant_id), t.document_type, t.name, t.content, t.level, t.cpl,
                             t.printer_class, t.is_default, t.version, DBTimeText(synced_at)});
    if (auto st = Written(inserted); !st) return st;
  }
  return {};
}

// Returns the templates of all restaurants, including those without one, in id order; a caller
// that wants a single restaurant has to filter them.
Result<std::vector<receipt::Template>> PrinterStore::ListReceiptTemplates(const Context& ctx) {
  return ReadAll<receipt::Template>(queryer(ctx).Query(ctx, kListTemplates, {}), ScanTemplate<Rows>);
}

}  // namespace tarvos::pos::infra::sqlite
