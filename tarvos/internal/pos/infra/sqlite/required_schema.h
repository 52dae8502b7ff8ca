// What the POS store needs of the migrated database: the tables, columns and
// indexes that start-up verifies, and the two append-only triggers of the
// financial ledger, which the destructive archive apply drops and re-creates
// inside its transaction. Pure data; safe to use from any thread.
#pragma once

#include <string_view>
#include <vector>

#include "tarvos/internal/platform/sqlite/schema_requirement.h"

namespace tarvos::pos::infra::sqlite {

// A new list on every call, in check order; the caller may keep or alter it.
std::vector<::tarvos::platform::sqlite::SchemaRequirement> RequiredSchema();

// Exactly the definitions the migration creates, so a re-creation leaves the
// schema as it was.
inline constexpr std::string_view kFinancialOperationsNoDelete =
    "CREATE TRIGGER IF NOT EXISTS financial_operations_no_delete "
    "BEFORE DELETE ON financial_operations "
    "BEGIN SELECT RAISE(ABORT, 'financial_operations are append-only'); END";

inline constexpr std::string_view kFinancialOperationItemsNoDelete =
    "CREATE TRIGGER IF NOT EXISTS financial_operation_items_no_delete "
    "BEFORE DELETE ON financial_operation_items "
    "BEGIN SELECT RAISE(ABORT, 'financial_operation_items are append-only'); "
    "END";

}  // namespace tarvos::pos::infra::sqlite
