// Report deliveries: the queue row for sending a cash session's closing report
// to a Telegram chat. Plain values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "platform/clock/rfc3339.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::reportdelivery {

using TimePoint = ::platform::clock::TimePoint;

// ReportKind.
inline constexpr std::string_view kReportKindCashSessionClose = "cash_session_close";
// DeliveryStatus: a queued delivery; nothing on the node moves it further.
inline constexpr std::string_view kDeliveryStatusPending = "pending";

// One queued report; the store ignores a repeat of the same delivery.
struct ReportDelivery {
  std::string id;
  std::string restaurant_id;
  // The closed cash session.
  std::string cash_session_id;
  // A ReportKind.
  std::string report_kind;
  // The command id of the cash-session close that queued it.
  std::string close_event_id;
  // A DeliveryStatus.
  std::string status;
  int attempts = 0;
  int max_attempts = 0;
  // The configured chat; absent when none is configured.
  std::optional<std::string> recipient_chat_id;
  std::optional<std::string> last_error;
  std::optional<TimePoint> next_attempt_at;
  TimePoint created_at = ::platform::clock::kZeroTime;
  TimePoint updated_at = ::platform::clock::kZeroTime;
  std::optional<TimePoint> sent_at;

  wire::Json ToJSON() const;
  static ::platform::Result<ReportDelivery> FromJSON(const wire::Json& json);
};

}  // namespace tarvos::pos::domain::reportdelivery
