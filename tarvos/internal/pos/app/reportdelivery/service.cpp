/*
 * Turns a cash-session close into one pending delivery row and hands it to the repository. The ids
 * are checked first, then trimmed into the row together with a new id and a single timestamp, and
 * one store call follows. A debug line is logged on each side of that call, and a store error goes
 * back to the caller unchanged.
 */
#include "tarvos/internal/pos/app/reportdelivery/service.h"

#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::reportdelivery {

namespace domain = ::tarvos::pos::domain;
namespace logging = ::tarvos::platform::logging;
namespace rd = ::tarvos::pos::domain::reportdelivery;
using ::platform::text::IsBlank;
using ::platform::text::TrimSpace;
using logging::MaskID;

// The repository, id generator and clock are held by reference, so they must outlive the service.
Service::Service(::tarvos::pos::ports::ReportDeliveryRepository& repo, const ::platform::idgen::Generator& ids,
                 const ::platform::clock::Clock& clock, Sender* sender, std::string recipient_chat_id,
                 int max_attempts)
    : repo_(repo),
      ids_(ids),
      clock_(clock),
      sender_(sender),
      recipient_chat_id_(TrimSpace(recipient_chat_id)),
      max_attempts_(max_attempts < 1 ? kDefaultMaxAttempts : max_attempts) {}

Status Service::EnqueueCashSessionCloseReport(const Context& ctx, const EnqueueCashSessionCloseInput& input) {
  // Checked before an id is drawn or anything is logged, so a refused close leaves no trace here.
  // An id of spaces alone is refused like an empty one.
  if (IsBlank(input.restaurant_id) || IsBlank(input.cash_session_id) || IsBlank(input.close_event_id)) {
    return std::unexpected(domain::Errorf(
        domain::ErrInvalidOperation,
        "restaurant_id, cash_session_id and close_event_id are required for telegram report enqueue"));
  }
  // Read once, so created_at and updated_at of a new row are equal.
  TimePoint now = input.now == ::platform::clock::kZeroTime ? clock_.Now() : input.now;

  rd::ReportDelivery row;
  row.id = ids_.NewID();
  row.restaurant_id = std::string(TrimSpace(input.restaurant_id));
  row.cash_session_id = std::string(TrimSpace(input.cash_session_id));
  row.report_kind = std::string(rd::kReportKindCashSessionClose);
  row.close_event_id = std::string(TrimSpace(input.close_event_id));
  row.status = std::string(rd::kDeliveryStatusPending);
  row.attempts = 0;
  row.max_attempts = max_attempts_;
  // Left unset rather than stored as "" when no chat is configured; the column is then NULL and
  // has_recipient below logs false.
  if (!recipient_chat_id_.empty()) row.recipient_chat_id = recipient_chat_id_;
  row.created_at = row.updated_at = now;

  // Both log lines share these fields and differ only in result, so data_object_id ties the
  // attempt to its success.
  logging::DataLogFields fields;
  fields.operation = "telegram.delivery";
  fields.action = "delivery.enqueue";
  fields.result = "attempt";
  fields.data_object = "telegram_report_delivery";
  fields.data_object_id = row.id;
  fields.data_direction = "write";
  logging::LogData(nullptr, logging::Level::kDebug, "telegram report delivery enqueue requested", fields,
                   {{"restaurant_id", MaskID(row.restaurant_id)},
                    {"cash_session_id", MaskID(row.cash_session_id)},
                    {"report_kind", row.report_kind},
                    {"has_recipient", row.recipient_chat_id.has_value()}});

  // Passing this point means the store accepted the call, not that a row was added: a skipped
  // repeat logs success too.
  if (auto stored = repo_.EnqueueReportDelivery(ctx, row); !stored) return stored;

  fields.result = "success";
  logging::LogData(nullptr, logging::Level::kDebug, "telegram report delivery enqueued", fields,
                   {{"restaurant_id", MaskID(row.restaurant_id)},
                    {"cash_session_id", MaskID(row.cash_session_id)},
                    {"status", row.status}});
  return {};
}

}  // namespace tarvos::pos::app::reportdelivery
