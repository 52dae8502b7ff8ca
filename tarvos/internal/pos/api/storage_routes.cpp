// The storage console: database status, retention dry run, archive export
// plan, export and verification. The storage service checks the operator and the cutoff.
#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/pos/api/handler.h"
#include "tarvos/internal/pos/api/meta.h"
#include "tarvos/internal/pos/api/writers.h"

namespace tarvos::pos::api {

namespace http = ::tarvos::platform::http;
namespace storage = ::tarvos::pos::app::storage;

void Handler::StorageStatus(Request& request, ResponseWriter& w) const {
  WriteOK(request, w, facade_->GetStorageStatus(request.ctx, storage::StorageStatusCommand{RequestMeta(request)}));
}

void Handler::DryRunStorageRetention(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<storage::RetentionDryRunCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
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
  WriteCreated(request, w, facade_->ExportStorageArchive(request.ctx, *command));
}

void Handler::StorageArchiveVerify(Request& request, ResponseWriter& w) const {
  auto command = http::Decode<storage::ArchiveVerifyCommand>(request);
  if (!command) return http::Error(request, w, command.error());
  SetRequestMeta(command->meta, request);
  WriteOK(request, w, facade_->VerifyStorageArchive(request.ctx, *command));
}

}  // namespace tarvos::pos::api
