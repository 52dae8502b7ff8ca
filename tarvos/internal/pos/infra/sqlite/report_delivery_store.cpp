/*
 * Adds a close report to the queue table with one insert statement and maps a database failure to
 * the store's own errors. The insert runs on whatever execer(ctx) yields, so a call made with a
 * transaction's context commits or rolls back with that transaction.
 */
#include "tarvos/internal/pos/infra/sqlite/report_delivery_store.h"

#include <optional>
#include <string>

namespace tarvos::pos::infra::sqlite {
namespace {

using ::platform::Fail;
using ::platform::Status;

// OR IGNORE: a repeated close of the same session queues nothing new.
constexpr std::string_view kDeliveryInsert =
    "INSERT OR IGNORE INTO telegram_report_deliveries (id, restaurant_id, cash_session_id, report_kind, "
    "close_event_id, status, attempts, max_attempts, recipient_chat_id, last_error, next_attempt_at, created_at, "
    "updated_at, sent_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

}  // namespace

Status ReportDeliveryStore::EnqueueReportDelivery(const Context& ctx,
                                                  const domain::reportdelivery::ReportDelivery& d) {
  // Values bind by position: the fourteen entries must keep the order of the column list in
  // kDeliveryInsert. An absent next_attempt_at or sent_at is stored as NULL.
  auto done = execer(ctx).Exec(
      ctx, kDeliveryInsert,
      {d.id, d.restaurant_id, d.cash_session_id, d.report_kind, d.close_event_id, d.status, d.attempts,
       d.max_attempts, d.recipient_chat_id, d.last_error, OptionalTime(d.next_attempt_at), DBTime(d.created_at),
       DBTime(d.updated_at), OptionalTime(d.sent_at)});
  // A skipped duplicate is no error, so success does not tell the caller whether a row was added.
  if (!done) return Fail(NormalizeErr(done.error()));
  return {};
}

}  // namespace tarvos::pos::infra::sqlite
