// One entry of the schema floor that start-up verifies after migrating.
// Plain data; the store owns the list, the migration runner checks it.
#pragma once

#include <string>
#include <vector>

namespace tarvos::platform::sqlite {

struct SchemaRequirement {
  std::string table;
  std::vector<std::string> columns;
  std::vector<std::string> indexes;
  std::string required_by;
  std::string migration_file;
  std::string recovery_action;
};

}  // namespace tarvos::platform::sqlite
