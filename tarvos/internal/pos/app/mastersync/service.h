// The master-data apply: checks a cloud package's header, validates every
// record of the streams it applies, takes the backup before a full snapshot
// and writes all streams with one "applied" sync-state row each in a single
// transaction. Stateless between calls; safe to call from several threads.
#pragma once

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/clock/clock.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/app/mastersync/package.h"
#include "tarvos/internal/pos/ports/master_data.h"
#include "tarvos/internal/pos/ports/outbox.h"

namespace tarvos::pos::app::mastersync {

class Service {
 public:
  // An empty backup hook lets a full snapshot go on without a backup.
  Service(ports::MasterDataRepository& master, ports::SyncStateRepository& sync_states,
          ::tarvos::platform::tx::Manager& tx, const ::platform::idgen::Generator& ids,
          const ::platform::clock::Clock& clock, BackupFunc backup_before_full_snapshot = {});

  // All or nothing: on error no row of the package is written.
  ::platform::Result<ApplyMasterDataResult> ApplyMasterData(const ::platform::Context& ctx,
                                                            ApplyMasterDataCommand package) const;

 private:
  ports::MasterDataRepository& master_;
  ports::SyncStateRepository& sync_states_;
  ::tarvos::platform::tx::Manager& tx_;
  const ::platform::idgen::Generator& ids_;
  const ::platform::clock::Clock& clock_;
  BackupFunc backup_before_full_snapshot_;
};

// Recognised full-snapshot reason (trimmed, lower-cased) or the empty text.
std::string NormalizeFullSnapshotReason(std::string_view reason);
// The stored status of a kitchen proposal for a cloud review status.
::platform::Result<std::string> MapProposalFeedbackStatus(std::string_view status);
// Every review's status maps and it names a proposal.
::platform::Status ValidateProposalFeedback(const std::vector<ProposalFeedback>& feedback);

}  // namespace tarvos::pos::app::mastersync
