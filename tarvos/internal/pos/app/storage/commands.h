// The commands of the storage console. Each embeds the operator's
// CommandMeta; its keys sit in the command's own JSON object.
#pragma once

#include <cstdint>
#include <string>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::storage {

namespace wire = ::tarvos::pos::domain::wire;

// The status route has no body: only the request's identity.
struct StorageStatusCommand {
  shared::CommandMeta meta;
};

struct RetentionDryRunCommand {
  shared::CommandMeta meta;
  std::string cutoff_business_date_local;

  static ::platform::Result<RetentionDryRunCommand> FromJSON(const wire::Json& j);
};

struct ArchiveExportPlanCommand {
  shared::CommandMeta meta;
  std::string cutoff_business_date_local;
  // Blank or "manifest_only".
  std::string mode;

  static ::platform::Result<ArchiveExportPlanCommand> FromJSON(const wire::Json& j);
};

struct ArchiveExportCommand {
  shared::CommandMeta meta;
  std::string cutoff_business_date_local;
  // Why the operator exports; kept in the manifest.
  std::string reason;

  static ::platform::Result<ArchiveExportCommand> FromJSON(const wire::Json& j);
};

// Names an archive by id (its files in the archive directory) or by paths.
struct ArchiveVerifyCommand {
  shared::CommandMeta meta;
  std::string archive_id;
  std::string manifest_path;
  std::string archive_path;

  static ::platform::Result<ArchiveVerifyCommand> FromJSON(const wire::Json& j);
};

// A page of archived closed orders, filtered by exact texts.
struct ArchiveReadPlanCommand {
  shared::CommandMeta meta;
  std::string archive_id;
  std::string manifest_path;
  std::string archive_path;
  std::string business_date_local;
  std::string order_id;
  std::string check_id;
  // Up to 0 means 50, above 100 means 100.
  int64_t limit = 0;
  // Never negative.
  int64_t offset = 0;

  static ::platform::Result<ArchiveReadPlanCommand> FromJSON(const wire::Json& j);
};

// One archived check, by exactly one of its id or its order's id.
struct ArchiveLookupCommand {
  shared::CommandMeta meta;
  std::string archive_id;
  std::string manifest_path;
  std::string archive_path;
  std::string check_id;
  std::string order_id;

  static ::platform::Result<ArchiveLookupCommand> FromJSON(const wire::Json& j);
};

// The apply plan and the readiness report name the same things.
struct ArchiveApplyPlanCommand {
  shared::CommandMeta meta;
  std::string archive_id;
  std::string cutoff_business_date_local;
  std::string archive_path;
  std::string manifest_path;
  // Blank or "plan_only".
  std::string mode;

  static ::platform::Result<ArchiveApplyPlanCommand> FromJSON(const wire::Json& j);
};

struct ArchiveApplyReadinessCommand : ArchiveApplyPlanCommand {
  static ::platform::Result<ArchiveApplyReadinessCommand> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::app::storage
