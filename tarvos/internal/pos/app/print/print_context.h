// The data a print attempt binds its template to, built fresh from the stored
// documents for every attempt: the precheck or check (its lines and amounts
// from the immutable snapshot), the QR ticket unit or the cash-session close
// summary, with the restaurant, shift, cashier and currency around them.
// Pure reads through the repository ports with the caller's context; nothing
// is written. Thread-safe: it keeps no state.
#pragma once

#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/clock/clock.h"
#include "tarvos/internal/platform/receipt/engine/contexts.h"
#include "tarvos/internal/pos/domain/receipt/print_job.h"
#include "tarvos/internal/pos/ports/cash.h"
#include "tarvos/internal/pos/ports/catalog.h"
#include "tarvos/internal/pos/ports/check.h"
#include "tarvos/internal/pos/ports/device.h"
#include "tarvos/internal/pos/ports/order.h"
#include "tarvos/internal/pos/ports/precheck.h"
#include "tarvos/internal/pos/ports/restaurant_floor.h"
#include "tarvos/internal/pos/ports/staff.h"
#include "tarvos/internal/pos/ports/ticket.h"

namespace tarvos::pos::app::print {

// The discount name printed when a discount has no reason.
inline constexpr std::string_view kDefaultDiscountName = "Скидка";

struct PrintContextPorts {
  ::tarvos::pos::ports::PrecheckRepository& prechecks;
  ::tarvos::pos::ports::CheckRepository& checks;
  ::tarvos::pos::ports::OrderRepository& orders;
  ::tarvos::pos::ports::CashRepository& cash;
  ::tarvos::pos::ports::ShiftRepository& shifts;
  ::tarvos::pos::ports::TicketRepository& tickets;
  ::tarvos::pos::ports::MenuRepository& menu;
  ::tarvos::pos::ports::RestaurantRepository& restaurants;
  ::tarvos::pos::ports::StaffRepository& staff;
  ::tarvos::pos::ports::DeviceRepository& devices;
  ::tarvos::pos::ports::CurrencyRepository& currencies;
};

// The record for one job, by its document type; now is the printed time.
// A reprint ("…_reprint" source kinds, source id "<document id>|<command id>")
// prints as a copy. Any failed read, snapshot or currency display fails the
// whole context; only the cashier's name (and the report's device name when
// the device is gone) fall back to empty text.
::platform::Result<::tarvos::platform::receipt::engine::PrintContext> BuildPrintContext(
    const ::platform::Context& ctx, const PrintContextPorts& ports, const ::tarvos::pos::domain::receipt::PrintJob& job,
    ::platform::clock::TimePoint now);

// "05.03.2025 14:07:09" in the named zone (trimmed; empty or unknown: UTC);
// empty text for the zero time.
std::string FormatPrintTimestamp(::platform::clock::TimePoint t, std::string_view zone);

}  // namespace tarvos::pos::app::print
