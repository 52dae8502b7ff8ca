// Port of the report-delivery queue: close reports waiting to be sent to a chat.
#pragma once

#include "tarvos/internal/pos/domain/reportdelivery/report_delivery.h"
#include "tarvos/internal/pos/ports/common.h"

namespace tarvos::pos::ports {

namespace reportdelivery = ::tarvos::pos::domain::reportdelivery;

class ReportDeliveryRepository {
 public:
  virtual ~ReportDeliveryRepository() = default;
  // A repeat of a queued delivery is skipped without an error.
  virtual Status EnqueueReportDelivery(const Context& ctx, const reportdelivery::ReportDelivery& delivery) = 0;
};

}  // namespace tarvos::pos::ports
