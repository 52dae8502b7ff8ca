/*
 * Reads and replaces the rows of the currencies table. A lookup normalises the code, fetches one
 * row and maps it to a profile. A replacement empties the table and inserts the given profiles one
 * by one, stopping at the first failure. Neither method opens a transaction; the context handed to
 * queryer and execer decides where the statements run.
 */
#include "tarvos/internal/pos/infra/sqlite/currency_store.h"

#include <cstdint>
#include <string>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/domain/currency/code_text.h"

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Fail;
using ::platform::Result;
using ::platform::Status;
using ::tarvos::pos::domain::currency::Profile;

}  // namespace

Result<std::optional<Profile>> CurrencyStore::GetCurrencyProfile(const Context& ctx, std::string_view code) {
  auto row = queryer(ctx).QueryRow(
      ctx,
      "SELECT currency_alpha_code, currency_code, minor_unit_digits, display_name, symbol, curr_basic_name, "
      "curr_add_name, show_add, show_currency_basic_name, locale FROM currencies WHERE currency_alpha_code = ?",
      {domain::currency::NormalizeCurrencyCode(code)});
  Profile out;
  // These two flags are true for any non-zero value, unlike the other tables'.
  int64_t show_add = 0;
  int64_t show_currency_basic_name = 0;
  // Scan fills its targets by position, so this order has to follow the select list.
  auto scanned = row.Scan(out.currency_alpha_code, out.currency_code, out.minor_unit, out.currency_iso_name,
                          out.currency_symbol, out.curr_basic_name, out.curr_add_name, show_add,
                          show_currency_basic_name, out.locale);
  if (!scanned) {
    // A missing row is an ordinary answer, so it is picked out before the error is normalised.
    if (scanned.error().Is(::platform::sqlite::kNoRows)) return std::optional<Profile>();
    return Fail(NormalizeErr(scanned.error()));
  }
  out.show_add = show_add != 0;
  out.show_currency_basic_name = show_currency_basic_name != 0;
  return out;
}

Status CurrencyStore::ReplaceMasterCurrencyProfiles(const Context& ctx, const std::vector<Profile>& profiles,
                                                    std::string_view synced_at) {
  auto& db = execer(ctx);
  // With an empty profile list this delete is the whole job and leaves the table empty.
  if (auto cleared = db.Exec(ctx, "DELETE FROM currencies", {}); !cleared) {
    return Fail(NormalizeErr(cleared.error()));
  }
  for (const auto& p : profiles) {
    // There is no conflict clause, so a code repeated in the list fails here instead of
    // overwriting the earlier row.
    auto inserted = db.Exec(
        ctx,
        "INSERT INTO currencies (currency_alpha_code, currency_code, minor_unit_digits, display_name, symbol, "
        "curr_basic_name, curr_add_name, show_add, show_currency_basic_name, locale, synced_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {p.currency_alpha_code, p.currency_code, p.minor_unit, p.currency_iso_name, p.currency_symbol,
         p.curr_basic_name, p.curr_add_name, p.show_add, p.show_currency_basic_name, p.locale, DBTimeText(synced_at)});
    if (!inserted) return Fail(NormalizeErr(inserted.error()));
  }
  return {};
}

}  // namespace tarvos::pos::infra::sqlite
