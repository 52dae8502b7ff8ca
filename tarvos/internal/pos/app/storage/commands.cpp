#include "tarvos/internal/pos/app/storage/commands.h"

namespace tarvos::pos::app::storage {

::platform::Result<RetentionDryRunCommand> RetentionDryRunCommand::FromJSON(const wire::Json& j) {
  RetentionDryRunCommand command;
  wire::Reader reader(j, "RetentionDryRunCommand");
  command.meta.ReadFields(reader);
  reader.Field("cutoff_business_date_local", command.cutoff_business_date_local);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

::platform::Result<ArchiveExportPlanCommand> ArchiveExportPlanCommand::FromJSON(const wire::Json& j) {
  ArchiveExportPlanCommand command;
  wire::Reader reader(j, "ArchiveExportPlanCommand");
  command.meta.ReadFields(reader);
  reader.Field("cutoff_business_date_local", command.cutoff_business_date_local).Field("mode", command.mode);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

::platform::Result<ArchiveExportCommand> ArchiveExportCommand::FromJSON(const wire::Json& j) {
  ArchiveExportCommand command;
  wire::Reader reader(j, "ArchiveExportCommand");
  command.meta.ReadFields(reader);
  reader.Field("cutoff_business_date_local", command.cutoff_business_date_local).Field("reason", command.reason);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

::platform::Result<ArchiveVerifyCommand> ArchiveVerifyCommand::FromJSON(const wire::Json& j) {
  ArchiveVerifyCommand command;
  wire::Reader reader(j, "ArchiveVerifyCommand");
  command.meta.ReadFields(reader);
  reader.Field("archive_id", command.archive_id)
      .Field("manifest_path", command.manifest_path)
      .Field("archive_path", command.archive_path);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

}  // namespace tarvos::pos::app::storage
