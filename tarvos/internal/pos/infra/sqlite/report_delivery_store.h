// Report delivery store: the queue of close reports to send to a chat. The
// node only adds rows; nothing here reads or sends them. Stateless beyond the
// handle; thread-safe.
#pragma once

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/pos/ports/report_delivery.h"

namespace tarvos::pos::infra::sqlite {

class ReportDeliveryStore : public ports::ReportDeliveryRepository, protected StoreBase {
 public:
  explicit ReportDeliveryStore(::platform::sqlite::Database& db) : StoreBase(db) {}

  // A row clashing with the key or the one-report-per-session index is
  // skipped without an error.
  ::platform::Status EnqueueReportDelivery(const Context& ctx,
                                           const domain::reportdelivery::ReportDelivery& delivery) override;
};

}  // namespace tarvos::pos::infra::sqlite
