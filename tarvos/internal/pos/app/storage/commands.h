// The commands of the storage console. Each embeds the operator's
// CommandMeta; its keys sit in the command's own JSON object.
#pragma once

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

}  // namespace tarvos::pos::app::storage
