// The storage console: database status, retention dry run, archive export
// plan and export, reading an archive back, and the apply readiness and plan
// (which deletes the archived sales). The storage service checks the
// operator, the cutoff and every path a body names.
#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/pos/api/handler.h"
#include "tarvos/internal/pos/api/meta.h"
#include "tarvos/internal/pos/api/writers.h"

namespace tarvos::pos::api {

namespace http = ::tarvos::platform::http;
namespace storage = ::tarvos::pos::app::storage;

// Status is the one route here without a body, so its command is built directly from the request's
// identity. The others decode strictly, stamp the identity over the decoded one and pass the
// command on, with no path ids to add.
void Handler::StorageStatus(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->GetStorageStatus(request.ctx, storage::StorageStatusCommand{RequestMeta(request)}));
}

void Handler::DryRunStorageRetention(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<storage::RetentionDryRunCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  // The result is written as a plain OK even when the retention is blocked: the blocking reasons
  // are part of the report and not an HTTP error.
  WriteOK(request, w, facade_->DryRunStorageRetention(request.ctx, *command));
}

void Handler::StorageArchiveExportPlan(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<storage::ArchiveExportPlanCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  WriteOK(request, w, facade_->BuildStorageArchiveExportPlan(request.ctx, *command));
}

void Handler::ExportStorageArchive(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<storage::ArchiveExportCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  // The export is the only route here answered as created, because it leaves an archive and its
  // manifest on disk.
  WriteCreated(request, w, facade_->ExportStorageArchive(request.ctx, *command));
}

void Handler::StorageArchiveVerify(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<storage::ArchiveVerifyCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  // A failed verification is still a successful request. The findings come back in the body as
  // valid and errors, so a client must read those and not rely on the status code.
  WriteOK(request, w, facade_->VerifyStorageArchive(request.ctx, *command));
}

void Handler::StorageArchiveReadPlan(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<storage::ArchiveReadPlanCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  WriteOK(request, w, facade_->BuildStorageArchiveReadPlan(request.ctx, *command));
}

void Handler::StorageArchiveLookup(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<storage::ArchiveLookupCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  // The lookup names its sale by check id or by order id in the body. The facade, not this
  // handler, refuses a body with neither or with both.
  WriteOK(request, w, facade_->LookupStorageArchive(request.ctx, *command));
}

// Despite its name this call can delete rows. A blocked apply also answers OK, so the caller has
// to look at result_mode to learn whether anything was deleted.
void Handler::StorageArchiveApplyPlan(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<storage::ArchiveApplyPlanCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  WriteOK(request, w, facade_->BuildStorageArchiveApplyPlan(request.ctx, *command));
}

void Handler::StorageArchiveApplyReadiness(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<storage::ArchiveApplyReadinessCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  // Readiness takes the same body as the apply and reports whether it would go through, without
  // deleting anything.
  WriteOK(request, w, facade_->BuildStorageArchiveApplyReadiness(request.ctx, *command));
}

}  // namespace tarvos::pos::api
