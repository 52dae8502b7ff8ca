/*
 * Turns rows of payment_methods into domain records and back, one restaurant at a time. Both reads
 * select the same column list and pass each row to a single scan helper, which settles flags,
 * blank texts and times. The write clears the restaurant's rows and then inserts the given set one
 * by one, with no transaction of its own, so the caller's context has to carry one for the swap to
 * be all or nothing. Errors from the database go through NormalizeErr on each of these paths.
 */
#include "tarvos/internal/pos/infra/sqlite/payment_method_store.h"

#include <cstdint>
#include <optional>
#include <string>

#include "platform/text/text.h"
#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
using ::platform::text::TrimSpace;
namespace check = ::tarvos::pos::domain::check;

// The order is a contract: both SELECTs return it, the INSERT binds its fifteen placeholders by
// it, and ScanPaymentMethod reads by position. A new column has to be added in all of these places
// at once. It is a macro so that the literals join at compile time.
#define PAYMENT_METHOD_COLUMNS                                                                           \
  "id, restaurant_id, code, name, kind, enabled, requires_provider, provider_id, accounting_tag, "      \
  "affects_cash_drawer, sort_order, cloud_version, synced_at, created_at, updated_at"

// The code breaks ties between equal sort orders, so the list does not depend on the order of
// insertion.
constexpr std::string_view kPaymentMethodList =
    "SELECT " PAYMENT_METHOD_COLUMNS " FROM payment_methods WHERE restaurant_id = ? ORDER BY sort_order, code";
constexpr std::string_view kGetByCode =
    "SELECT " PAYMENT_METHOD_COLUMNS " FROM payment_methods WHERE restaurant_id = ? AND code = ?";
constexpr std::string_view kDeleteRestaurant = "DELETE FROM payment_methods WHERE restaurant_id = ?";
constexpr std::string_view kPaymentMethodInsert =
    "INSERT INTO payment_methods (" PAYMENT_METHOD_COLUMNS ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
#undef PAYMENT_METHOD_COLUMNS

// Lets blank text be stored as NULL. Other text is stored as given, outer spaces included;
// trimming happens on the way back in ScanPaymentMethod.
std::optional<std::string> NullWhenBlank(const std::string& text) {
  if (::platform::text::IsBlank(text)) return std::nullopt;
  return text;
}

// Takes a list cursor or a single row, since it needs nothing but Scan. After a failure the record
// may be half filled, so callers return the error and drop it.
template <class Source>
Status ScanPaymentMethod(const Source& src, check::PaymentMethodRef& out) {
  // These flags, unlike every other stored flag, are true for any non-zero
  // value, so they are read as integers.
  int64_t enabled = 0;
  int64_t requires_provider = 0;
  int64_t affects_cash_drawer = 0;
  // These columns may hold NULL, which a plain string target could not tell from empty text.
  std::optional<std::string> provider_id;
  std::optional<std::string> accounting_tag;
  std::optional<std::string> synced_at;
  std::string created_at;
  std::string updated_at;
  auto scanned = src.Scan(out.id, out.restaurant_id, out.code, out.name, out.kind, enabled, requires_provider,
                          provider_id, accounting_tag, affects_cash_drawer, out.sort_order, out.cloud_version,
                          synced_at, created_at, updated_at);
  if (!scanned) return scanned;
  out.enabled = enabled != 0;
  out.requires_provider = requires_provider != 0;
  out.affects_cash_drawer = affects_cash_drawer != 0;
  // NULL, empty and all-space values end up as the same empty string, and "  prov-1 " becomes
  // "prov-1".
  out.provider_id = std::string(TrimSpace(provider_id.value_or("")));
  out.accounting_tag = std::string(TrimSpace(accounting_tag.value_or("")));
  // NULL and blank both leave the field as it was, so the record passed in has to be a fresh one.
  if (synced_at && !::platform::text::IsBlank(*synced_at)) out.synced_at = ParseDBTime(*synced_at);
  out.created_at = ParseDBTime(created_at);
  out.updated_at = ParseDBTime(updated_at);
  return {};
}

}  // namespace

Result<std::vector<check::PaymentMethodRef>> PaymentMethodStore::ListPaymentMethods(const Context& ctx,
                                                                                    std::string_view restaurant_id) {
  auto rows = queryer(ctx).Query(ctx, kPaymentMethodList, {restaurant_id});
  if (!rows) return Fail(NormalizeErr(rows.error()));
  // The cursor closes itself on every way out of this scope.
  std::vector<check::PaymentMethodRef> out;
  while (rows->Next()) {
    check::PaymentMethodRef method;
    if (auto scanned = ScanPaymentMethod(*rows, method); !scanned) return Fail(NormalizeErr(scanned.error()));
    out.push_back(std::move(method));
  }
  // Next also ends the loop when reading fails, so without this check a cut-off list would look
  // complete.
  if (auto done = rows->Err(); !done) return Fail(NormalizeErr(done.error()));
  return out;
}

Result<check::PaymentMethodRef> PaymentMethodStore::GetPaymentMethodByCode(const Context& ctx,
                                                                          std::string_view restaurant_id,
                                                                          std::string_view code) {
  // No error is tested here: a missing row shows up as a failed Scan below, and NormalizeErr turns
  // it into the not-found error.
  auto row = queryer(ctx).QueryRow(ctx, kGetByCode, {restaurant_id, code});
  check::PaymentMethodRef out;
  if (auto scanned = ScanPaymentMethod(row, out); !scanned) return Fail(NormalizeErr(scanned.error()));
  return out;
}

Status PaymentMethodStore::ReplaceMasterPaymentMethods(const Context& ctx, std::string_view restaurant_id,
                                                       const std::vector<check::PaymentMethodRef>& methods,
                                                       std::string_view synced_at) {
  auto& db = execer(ctx);
  // The delete comes first so that the new set can use the ids and codes of the old one again.
  if (auto deleted = db.Exec(ctx, kDeleteRestaurant, {restaurant_id}); !deleted) {
    return Fail(NormalizeErr(deleted.error()));
  }
  // An empty set skips the loop and leaves the restaurant with no stored methods.
  for (const auto& m : methods) {
    // The restaurant and the sync time come from the arguments; the same two fields in each record
    // are not read.
    auto inserted = db.Exec(ctx, kPaymentMethodInsert,
                            {m.id, restaurant_id, m.code, m.name, m.kind, m.enabled, m.requires_provider,
                             NullWhenBlank(m.provider_id), NullWhenBlank(m.accounting_tag), m.affects_cash_drawer,
                             m.sort_order, m.cloud_version, DBTimeText(synced_at), DBTime(m.created_at), DBTime(m.updated_at)});
    if (!inserted) return Fail(NormalizeErr(inserted.error()));
  }
  return {};
}

}  // namespace tarvos::pos::infra::sqlite
