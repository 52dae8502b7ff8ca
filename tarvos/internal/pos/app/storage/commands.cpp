/*
 * Turns the storage console's JSON bodies into command structs. Each FromJSON fills a default
 * command through one wire::Reader, first the metadata and then its own keys, and returns a
 * failure only from Finish, so every read has to come before that call. Values are decoded and
 * nothing more: dates, modes, page bounds and the choice between ids and paths are not judged
 * here.
 */
#include "tarvos/internal/pos/app/storage/commands.h"

namespace tarvos::pos::app::storage {

::platform::Result<RetentionDryRunCommand> RetentionDryRunCommand::FromJSON(const wire::Json& j) {
  RetentionDryRunCommand command;
  wire::Reader reader(j, "RetentionDryRunCommand");
  // Uses the same reader as the command's own fields, because the metadata keys lie in the same
  // JSON object rather than in a nested one.
  command.meta.ReadFields(reader);
  reader.Field("cutoff_business_date_local", command.cutoff_business_date_local);
  // On failure the partly filled command is dropped, so a caller gets either an error or a fully
  // read command.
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
  // Both texts are passed on as read; ExportArchive trims the reason itself and hands the cutoff
  // to ValidateCutoff.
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

::platform::Result<ArchiveReadPlanCommand> ArchiveReadPlanCommand::FromJSON(const wire::Json& j) {
  ArchiveReadPlanCommand command;
  wire::Reader reader(j, "ArchiveReadPlanCommand");
  command.meta.ReadFields(reader);
  // No paging limit is applied at this point: a limit of 500 leaves this function as 500.
  reader.Field("archive_id", command.archive_id)
      .Field("manifest_path", command.manifest_path)
      .Field("archive_path", command.archive_path)
      .Field("business_date_local", command.business_date_local)
      .Field("order_id", command.order_id)
      .Field("check_id", command.check_id)
      .Field("limit", command.limit)
      .Field("offset", command.offset);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

::platform::Result<ArchiveLookupCommand> ArchiveLookupCommand::FromJSON(const wire::Json& j) {
  ArchiveLookupCommand command;
  wire::Reader reader(j, "ArchiveLookupCommand");
  command.meta.ReadFields(reader);
  // A body naming both check_id and order_id, or neither, is not refused by this function.
  reader.Field("archive_id", command.archive_id)
      .Field("manifest_path", command.manifest_path)
      .Field("archive_path", command.archive_path)
      .Field("check_id", command.check_id)
      .Field("order_id", command.order_id);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

namespace {

// Works for a type that has meta and these five members, its own or inherited. The name is a
// parameter because the template cannot derive it from the type.
template <typename Command>
::platform::Result<Command> ReadApplyCommand(const wire::Json& j, std::string_view name) {
  Command command;
  wire::Reader reader(j, name);
  command.meta.ReadFields(reader);
  reader.Field("archive_id", command.archive_id)
      .Field("cutoff_business_date_local", command.cutoff_business_date_local)
      .Field("archive_path", command.archive_path)
      .Field("manifest_path", command.manifest_path)
      .Field("mode", command.mode);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return command;
}

}  // namespace

::platform::Result<ArchiveApplyPlanCommand> ArchiveApplyPlanCommand::FromJSON(const wire::Json& j) {
  return ReadApplyCommand<ArchiveApplyPlanCommand>(j, "ArchiveApplyPlanCommand");
}

::platform::Result<ArchiveApplyReadinessCommand> ArchiveApplyReadinessCommand::FromJSON(const wire::Json& j) {
  // The derived command needs its own FromJSON: the inherited one would return an
  // ArchiveApplyPlanCommand.
  return ReadApplyCommand<ArchiveApplyReadinessCommand>(j, "ArchiveApplyReadinessCommand");
}

}  // namespace tarvos::pos::app::storage
