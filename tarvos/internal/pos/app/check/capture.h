// Payment capture: one payment per command against an issued precheck; the
// payment that completes the precheck also creates the final check, closes
// the order, issues its tickets and queues its prints, all in the payment's
// transaction, then waits briefly for the printers to confirm. Also reads a
// check's print confirmation for an operator. Called by the facade. Keeps no
// state of its own; safe to share between threads when its seams are.
#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/clock/clock.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/app/check/permissions.h"
#include "tarvos/internal/pos/app/check/capture_commands.h"
#include "tarvos/internal/pos/app/print/ports.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/app/ticket/ports.h"
#include "tarvos/internal/pos/domain/check/check.h"
#include "tarvos/internal/pos/domain/check/payment.h"
#include "tarvos/internal/pos/domain/check/payment_method.h"
#include "tarvos/internal/pos/domain/check/print_confirmation.h"
#include "tarvos/internal/pos/domain/ticket/ticket_unit.h"
#include "tarvos/internal/pos/ports/cash.h"
#include "tarvos/internal/pos/ports/catalog.h"
#include "tarvos/internal/pos/ports/check.h"
#include "tarvos/internal/pos/ports/order.h"
#include "tarvos/internal/pos/ports/outbox.h"
#include "tarvos/internal/pos/ports/precheck.h"
#include "tarvos/internal/pos/ports/printing.h"
#include "tarvos/internal/pos/ports/restaurant_floor.h"
#include "tarvos/internal/pos/ports/staff.h"

namespace tarvos::pos::app::check {

using ::platform::Context;
using ::platform::Result;
using ::tarvos::pos::domain::check::Payment;
using ::tarvos::pos::domain::check::PaymentMethodRef;
using ::tarvos::pos::domain::check::PrintConfirmation;

// The ticket service and the print queue, both called inside the payment's
// transaction: an error of either undoes the payment, so a sale never
// commits without its tickets and print jobs.
using TicketIssuer = ::tarvos::pos::app::ticket::TicketIssuer;
using ClosedCheckPrintEnqueuer = ::tarvos::pos::app::print::ClosedCheckPrintEnqueuer;

// The pause between confirmation polls; tests replace it so nothing sleeps.
class PollSleeper {
 public:
  virtual ~PollSleeper() = default;
  // False when ctx ended before d passed.
  virtual bool Sleep(const Context& ctx, std::chrono::nanoseconds d) = 0;
};

// Sleeps on the context's own timer.
class ContextSleeper final : public PollSleeper {
 public:
  bool Sleep(const Context& ctx, std::chrono::nanoseconds d) override;
};

inline constexpr std::chrono::seconds kDefaultPrintConfirmationWait{3};
inline constexpr std::chrono::milliseconds kPrintConfirmationPollInterval{100};

struct CaptureOptions {
  // How long a closing payment waits for the printers; 0 or less reads the
  // confirmation once.
  std::chrono::nanoseconds print_confirmation_wait = kDefaultPrintConfirmationWait;
  // The wait's deadline runs on real time, not on the business clock.
  // Null: the system clock and ContextSleeper.
  const ::platform::clock::Clock* wait_clock = nullptr;
  PollSleeper* sleeper = nullptr;
};

struct CapturePorts {
  ::tarvos::pos::ports::PrecheckRepository& prechecks;
  ::tarvos::pos::ports::OrderRepository& orders;
  ::tarvos::pos::ports::PaymentRepository& payments;
  ::tarvos::pos::ports::CheckRepository& checks;
  ::tarvos::pos::ports::CashRepository& cash;
  ::tarvos::pos::ports::PaymentMethodRepository& payment_methods;
  ::tarvos::pos::ports::RestaurantRepository& restaurants;
  ::tarvos::pos::ports::PrintQueueRepository& print_queue;
  ::tarvos::pos::ports::StaffRepository& staff;
  ::tarvos::pos::ports::OutboxRepository& outbox;
  ::tarvos::pos::ports::LocalEventRepository& events;
};

inline constexpr std::string_view kCashPaymentPermission = "pos.payment.cash";
inline constexpr std::string_view kCardPaymentPermission = "pos.payment.card.manual";
inline constexpr std::string_view kOtherPaymentPermission = "pos.payment.other";

// The permission an operator needs to capture with a method of this kind.
std::string_view CapturePermissionForKind(std::string_view kind);

class PaymentCapture {
 public:
  // tickets and prints may be null: a closing payment then issues no tickets
  // or queues no prints.
  PaymentCapture(CapturePorts repo, ::tarvos::platform::tx::Manager& tx,
                 const ::platform::idgen::Generator& ids, const ::platform::clock::Clock& clock,
                 TicketIssuer* tickets, ClosedCheckPrintEnqueuer* prints, CaptureOptions options = {});

  // Answers the payment as stored; the closing payment carries the print
  // confirmation, unless the wait for it failed after commit (the payment is
  // stored all the same, so it is answered without one).
  Result<Payment> CapturePayment(const Context& ctx, CapturePaymentCommand command);

  // Reads once, never waits. ErrForbidden without an operator or for a check
  // outside the operator's restaurant.
  Result<PrintConfirmation> GetPrintConfirmationAsOperator(const Context& ctx, std::string_view check_id,
                                                           shared::CommandMeta meta);

  // The built-in method for "cash", "card" and "other" (exact codes), else
  // the restaurant's own enabled method that needs no processor.
  Result<PaymentMethodRef> ResolveCapturePaymentMethod(const Context& ctx, std::string_view restaurant_id,
                                                       std::string_view code);

  // Polls until the check is confirmed, no target is pending or processing,
  // or the wait has passed; an ended context ends it with its error.
  Result<PrintConfirmation> WaitForPrintConfirmation(const Context& ctx, std::string_view check_id,
                                                     std::chrono::nanoseconds wait);

 private:
  struct Capture;  // one command's normalised inputs and what its transaction built

  ::platform::Status CaptureInTx(const Context& ctx, Capture& run);
  ::platform::Status CloseOrder(const Context& ctx, Capture& run);
  Result<PrintConfirmation> PrintConfirmationOf(const Context& ctx,
                                                const ::tarvos::pos::domain::check::Check& check);

  CapturePorts repo_;
  ::tarvos::platform::tx::Manager& tx_;
  const ::platform::idgen::Generator& ids_;
  const ::platform::clock::Clock& clock_;
  TicketIssuer* tickets_;
  ClosedCheckPrintEnqueuer* prints_;
  CaptureOptions options_;
  ::platform::clock::SystemClock system_clock_;
  ContextSleeper context_sleeper_;
};

}  // namespace tarvos::pos::app::check
