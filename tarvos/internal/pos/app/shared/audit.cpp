/*
 * Writes the audit log lines of service operations. The public Audit functions choose a level and
 * a result word and end in Write, which copies the Audit into the log fields. The two outcome
 * functions first look for an error and send it through Failure, which takes level, result and
 * code from the error's classification. Nothing is kept between calls, so logging an attempt
 * before its outcome is up to the caller.
 */
#include "tarvos/internal/pos/app/shared/audit.h"

#include "platform/text/text.h"
#include "tarvos/internal/platform/http/classify.h"

namespace tarvos::pos::app::shared {

namespace {

// Counted in code points, not bytes; the "..." comes on top, so a cut reason has 515.
constexpr size_t kReasonLimit = 512;

void Write(logging::Level level, std::string_view result, std::string_view code, std::string_view msg, Attrs attrs,
           const Audit& audit) {
  // Every command writes several lines; those below the level build nothing.
  const auto logger = logging::Default();
  if (!logger->Enabled(level)) return;
  logging::DataLogFields fields;
  fields.operation = audit.operation;
  fields.action = audit.action;
  fields.result = std::string(result);
  fields.error_code = std::string(code);
  fields.node_device_id = EffectiveNodeDeviceID(audit.meta);
  fields.client_device_id = audit.meta.client_device_id;
  fields.session_id = audit.meta.session_id;
  fields.actor_employee_id = audit.meta.actor_employee_id;
  fields.data_object = audit.data_object;
  fields.data_object_id = audit.data_object_id;
  fields.data_direction = audit.data_direction;
  // Hands on the logger whose level was checked, rather than asking for the default a second time.
  logging::LogData(logger.get(), level, msg, fields, std::move(attrs));
}

void Failure(std::string_view msg, Attrs attrs, const Audit& audit, const ::platform::Error& err) {
  // The caller went away (a client that hung up, a stop): nothing failed,
  // and the request log's line already tells of it.
  if (err.Is(::platform::kCanceled)) {
    Write(logging::Level::kDebug, "canceled", "REQUEST_CANCELED", msg, std::move(attrs), audit);
    return;
  }
  auto classified = ::tarvos::platform::http::ClassifyError(err);
  // A 4xx status is a refusal of the request: 409 logs a warning as "rejected", while 503 logs an
  // error as "failed".
  bool rejected = classified.status >= 400 && classified.status <= 499;
  std::string reason = AuditReason(err.Text());
  if (!reason.empty()) attrs.push_back({"reason", reason});
  Write(rejected ? logging::Level::kWarn : logging::Level::kError, rejected ? "rejected" : "failed", classified.code,
        msg, std::move(attrs), audit);
}

}  // namespace

// Trimming comes first, so line breaks at the ends vanish instead of turning into spaces. Inside
// the text each one is replaced singly: "a\r\nb" becomes "a", two spaces, "b".
std::string AuditReason(std::string_view text) {
  std::string reason(::platform::text::TrimSpace(text));
  for (char& c : reason) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  size_t points = 0;
  for (size_t i = 0; i < reason.size(); ++i) {
    // In UTF-8 these bytes have the top bits 10. "é" is C3 A9, and A9 & C0 is 80, so it counts
    // once, at C3.
    if ((static_cast<unsigned char>(reason[i]) & 0xC0) == 0x80) continue;  // continuation byte
    // Reached with points at 512 only on the first byte of the 513th code point, so the cut never
    // splits a character and a text of exactly 512 is returned whole.
    if (points++ == kReasonLimit) return reason.substr(0, i) + "...";
  }
  return reason;
}

void AuditAttempt(std::string_view msg, Attrs attrs, const Audit& audit) {
  Write(logging::Level::kDebug, "attempt", "", msg, std::move(attrs), audit);
}
// Still an "attempt", but one level below AuditAttempt, for detail that debug logs should not
// show.
void AuditTrace(std::string_view msg, Attrs attrs, const Audit& audit) {
  Write(logging::Level::kTrace, "attempt", "", msg, std::move(attrs), audit);
}
void AuditSuccess(std::string_view msg, Attrs attrs, const Audit& audit) {
  Write(logging::Level::kDebug, "success", "", msg, std::move(attrs), audit);
}
// Differs from AuditSuccess only in level, so these lines also appear when debug logging is off.
void AuditLifecycle(std::string_view msg, Attrs attrs, const Audit& audit) {
  Write(logging::Level::kInfo, "success", "", msg, std::move(attrs), audit);
}
void AuditOutcome(std::string_view msg, Attrs attrs, const Audit& audit, const MaybeError& err) {
  if (err) return Failure(msg, std::move(attrs), audit, *err);
  AuditSuccess(msg, std::move(attrs), audit);
}
// Only the success level differs from AuditOutcome; a failure is logged the same way by both.
void AuditLifecycleOutcome(std::string_view msg, Attrs attrs, const Audit& audit, const MaybeError& err) {
  if (err) return Failure(msg, std::move(attrs), audit, *err);
  AuditLifecycle(msg, std::move(attrs), audit);
}

}  // namespace tarvos::pos::app::shared
