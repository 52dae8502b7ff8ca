// The archive set of a cutoff business date, as SQL: the closed orders whose
// check is dated before the cutoff and the twenty sets of rows that belong to
// them, in file order. Counts and row reads are built from the same
// fragments, so what is counted is what is exported (and later deleted).
// Every "?" of a statement takes the cutoff. Internal to the store.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tarvos::pos::infra::sqlite {

// One set: its key (the "table" of its archive lines), the columns it
// exports, the FROM/WHERE that selects its rows and the export order; the
// row read may select the same rows another way (empty: from_where).
struct ArchiveSet {
  std::string_view key;
  std::string_view columns;
  std::string from_where;
  std::string_view order_by;
  std::string rows_from_where = {};
};

// The twenty sets in file order.
std::span<const ArchiveSet> ArchiveSets();
// The same sets over the orders listed in "_tmp_eligible_order_ids" (what
// the apply deletes); they bind no cutoff.
std::span<const ArchiveSet> ListedArchiveSets();
// Fills "_tmp_eligible_order_ids" with the eligible orders, each once.
std::string ListEligibleOrdersStatement();
// The set of a key; nullptr for any other.
const ArchiveSet* FindArchiveSet(std::string_view key);

// "SELECT COUNT(*) FROM …" and "SELECT columns FROM … ORDER BY …" of a set.
std::string ArchiveCountStatement(const ArchiveSet& set);
std::string ArchiveRowsStatement(const ArchiveSet& set);
// "DELETE FROM table WHERE id IN (the set's ids)"; a summary deletes from
// the table it summarises.
std::string ArchiveDeleteStatement(const ArchiveSet& set);

// Unsent edge-to-cloud outbox rows about the scope (those anywhere are
// kept counts).
std::string ScopedBlockingOutboxStatement();
// Active orders of shifts, open shifts and open cash sessions dated before
// the cutoff, in one row.
std::string_view OpenBoundariesStatement();
// MIN and MAX business date of the checks of the eligible orders, read from
// them (the store answers it from the kept days; tests compare the two).
std::string ArchiveBusinessDateRangeStatement();
// The smallest restaurant id of the eligible orders; no row when there are
// none (then it walks every closed order: ask only when the range is not
// empty).
std::string ArchiveRestaurantIDStatement();

// How many times a statement binds the cutoff.
size_t CutoffPlaceholders(std::string_view sql);

}  // namespace tarvos::pos::infra::sqlite
