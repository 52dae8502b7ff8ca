// The queue of cash-session close reports bound for a chat. On the node the
// queue is write-only: each close adds one "pending" row and nothing here
// sends, retries or completes it (the cloud does that). Called by the cash
// service after a close commits. Keeps no state; safe to share between threads.
#pragma once

#include <string>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/clock/clock.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/pos/ports/report_delivery.h"

namespace tarvos::pos::app::reportdelivery {

using ::platform::Context;
using ::platform::Status;
using TimePoint = ::platform::clock::TimePoint;

// What a close hands the queue; a zero Now takes the clock's time.
struct EnqueueCashSessionCloseInput {
  std::string restaurant_id;
  std::string cash_session_id;
  std::string close_event_id;  // the close command's id
  TimePoint now = ::platform::clock::kZeroTime;
};

// The port the cash service calls after a close; Service implements it.
class CloseReportEnqueuer {
 public:
  virtual ~CloseReportEnqueuer() = default;
  virtual Status EnqueueCashSessionCloseReport(const Context& ctx, const EnqueueCashSessionCloseInput& input) = 0;
};

// Would deliver one text to a chat. Nothing on the node implements it.
class Sender {
 public:
  virtual ~Sender() = default;
  virtual Status Send(const Context& ctx, std::string_view chat_id, std::string_view text) = 0;
};

inline constexpr int kDefaultMaxAttempts = 5;

class Service final : public CloseReportEnqueuer {
 public:
  // The chat id is trimmed; a maximum below 1 becomes kDefaultMaxAttempts.
  // The sender may be null (the node never sends).
  Service(::tarvos::pos::ports::ReportDeliveryRepository& repo, const ::platform::idgen::Generator& ids,
          const ::platform::clock::Clock& clock, Sender* sender = nullptr, std::string recipient_chat_id = "",
          int max_attempts = 0);

  // One statement; a row that repeats a queued delivery is skipped by the
  // store and the call still succeeds.
  Status EnqueueCashSessionCloseReport(const Context& ctx, const EnqueueCashSessionCloseInput& input) override;

 private:
  ::tarvos::pos::ports::ReportDeliveryRepository& repo_;
  const ::platform::idgen::Generator& ids_;
  const ::platform::clock::Clock& clock_;
  Sender* sender_;
  std::string recipient_chat_id_;
  int max_attempts_;
};

}  // namespace tarvos::pos::app::reportdelivery
