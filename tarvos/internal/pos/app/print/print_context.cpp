/*
 * Builds the data for one print job by reading the stores behind the ports and filling the
 * engine's print context. BuildPrintContext splits the job's source into a document id and a copy
 * flag, then picks a builder by document type. Precheck and non-fiscal check meet in
 * ProjectPrecheckDocument, which takes the amounts from the stored snapshot and the names from the
 * restaurant, shift and staff records; ticket and report fill their own records. The code only
 * reads. A port error ends the build, except that a failed employee lookup leaves the cashier name
 * blank.
 */
#include "tarvos/internal/pos/app/print/print_context.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/text/text.h"
#include "platform/clock/rfc3339.h"
#include "tarvos/internal/pos/domain/currency/display.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/receipt/kinds.h"

namespace tarvos::pos::app::print {

namespace domain = ::tarvos::pos::domain;
namespace engine = ::tarvos::platform::receipt::engine;
namespace receipt = ::tarvos::pos::domain::receipt;
using ::platform::Context;
using ::platform::Result;
using ::platform::text::TrimSpace;
using ::platform::clock::kZeroTime;
using ::platform::clock::TimePoint;
using Json = nlohmann::json;

namespace {

::platform::Error Invariant(std::string_view detail) { return domain::Errorf(domain::ErrInvariantViolation, detail); }

// Returns the first text that is more than spaces, trimmed, or an empty string when none is. For "
// ", " EUR " and "USD" the result is "EUR".
std::string FirstNonEmpty(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    if (!TrimSpace(t).empty()) return std::string(TrimSpace(t));
  }
  return {};
}

// Counts bytes after trimming; a shorter id comes back whole, since substr stops at the end of the
// text.
std::string First8(std::string_view id) { return std::string(TrimSpace(id).substr(0, 8)); }

// The library throws at its boundary; an unknown zone prints in UTC.
const date::time_zone* ZoneOrUTC(std::string_view name) {
  // A blank name skips the lookup and goes straight to UTC. An unknown one makes locate_zone
  // throw; the exception is dropped so that a bad zone setting does not stop the print.
  std::string_view trimmed = TrimSpace(name);
  try {
    if (!trimmed.empty()) return date::locate_zone(trimmed);
  } catch (const std::exception&) {
  }
  return date::locate_zone("UTC");
}

// Rounds down to whole seconds before converting. Without this the "%S" of the formats below would
// print the fraction as well: 10:15:30.750 must come out as 10:15:30.
date::local_seconds Local(TimePoint t, std::string_view zone) {
  return ZoneOrUTC(zone)->to_local(std::chrono::floor<std::chrono::seconds>(t));
}

// Reads the listed keys of a stored snapshot object; others are ignored,
// absent keys and nulls stay zero, a value of another kind fails.
class SnapshotFields {
 public:
  // A value that is not an object fails at once. Find then returns null for each key, so the
  // chained calls do nothing and the caller needs to look at ok() only once, at the end.
  explicit SnapshotFields(const Json& j) : j_(j) { ok_ = j.is_object(); }
  bool ok() const { return ok_; }

  // Only whole JSON numbers pass: 1250 is read, while 12.5 and "1250" fail the snapshot. Amounts
  // are thus not rounded or guessed on the way to the paper.
  SnapshotFields& Int(const char* key, int64_t& out) {
    if (const Json* v = Find(key)) {
      if (v->is_number_integer()) {
        out = v->get<int64_t>();
      } else {
        ok_ = false;
      }
    }
    return *this;
  }
  // On an absent key or a null the target keeps what it held, so callers start from empty values.
  SnapshotFields& Text(const char* key, std::string& out) {
    if (const Json* v = Find(key)) {
      if (v->is_string()) {
        out = v->get<std::string>();
      } else {
        ok_ = false;
      }
    }
    return *this;
  }
  // Differs from Text in that an absent key leaves the optional unset, while a stored empty text
  // sets it to an empty one.
  SnapshotFields& OptionalText(const char* key, std::optional<std::string>& out) {
    if (const Json* v = Find(key)) {
      if (v->is_string()) {
        out = v->get<std::string>();
      } else {
        ok_ = false;
      }
    }
    return *this;
  }
  // each(item) reads one element; false fails the whole snapshot.
  template <class Each>
  SnapshotFields& List(const char* key, Each each) {
    if (const Json* v = Find(key)) {
      if (!v->is_array()) {
        ok_ = false;
        return *this;
      }
      for (const Json& item : *v) {
        // Stops at the first element that fails; the elements after it are not read. The caller
        // must drop what was collected so far when ok() is false.
        if (!ok_) break;
        if (!each(item)) ok_ = false;
      }
    }
    return *this;
  }
  // Hands out a pointer into the parsed document, not a copy, so it is valid only while that
  // document lives. It stays as the caller set it when the key is absent.
  SnapshotFields& Object(const char* key, const Json*& out) {
    if (const Json* v = Find(key)) {
      if (v->is_object()) {
        out = v;
      } else {
        ok_ = false;
      }
    }
    return *this;
  }

 private:
  const Json* Find(const char* key) const {
    // Makes the first failure final: later keys are not looked up. It also keeps find away from a
    // value that is not an object.
    if (!ok_) return nullptr;
    auto it = j_.find(key);
    if (it == j_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  const Json& j_;
  bool ok_ = true;
};

// What the print reads of a stored precheck snapshot.
struct StoredPrecheck {
  std::string currency_code;
  int64_t subtotal = 0, discount_total = 0, surcharge_total = 0, tax_total = 0, total = 0;
  std::vector<engine::PrecheckSnapshotLine> lines;
  std::vector<engine::TaxSnapshot> taxes;
  std::vector<engine::DiscountSnapshot> discounts;
};

// Reads one sold line with its modifiers. A bad modifier returns false to List, which fails the
// line, and that in turn fails the whole snapshot.
bool ReadLine(const Json& item, engine::PrecheckSnapshotLine& line) {
  SnapshotFields f(item);
  f.Text("name", line.name)
      .Int("quantity", line.quantity)
      .Int("unit_price_minor", line.unit_price_minor)
      .Int("total_minor", line.total_minor)
      .List("modifiers", [&](const Json& m) {
        std::string name;
        // Both start at zero because a key may be absent. A modifier with a unit price of 150 and
        // a total of 0 is shown as 150, one with a total of 300 as 300.
        int64_t unit = 0, total = 0;
        SnapshotFields mf(m);
        mf.Text("name", name).Int("unit_price_minor", unit).Int("total_minor", total);
        // A modifier that adds nothing to the line still shows its price.
        line.modifiers.push_back({std::move(name), total != 0 ? total : unit});
        return mf.ok();
      });
  return f.ok();
}

// Tells two failures apart: text that is blank or not JSON is "not available", while JSON with a
// wrong shape or a value of a wrong kind is "invalid". A snapshot without a breakdown is accepted
// and gives totals with no lines, taxes or discounts.
Result<StoredPrecheck> DecodePrecheckSnapshot(std::string_view text) {
  // The last argument turns off exceptions, so bad text yields a discarded value that the next
  // line checks.
  Json j = Json::parse(text, nullptr, false);
  if (TrimSpace(text).empty() || j.is_discarded()) return std::unexpected(Invariant("precheck snapshot is not available"));
  StoredPrecheck s;
  const Json* breakdown = nullptr;
  SnapshotFields f(j);
  f.Text("currency_code", s.currency_code)
      .Int("subtotal", s.subtotal)
      .Int("discount_total", s.discount_total)
      .Int("surcharge_total", s.surcharge_total)
      .Int("tax_total", s.tax_total)
      .Int("total", s.total)
      .Object("breakdown", breakdown);
  bool ok = f.ok();
  // breakdown points into j, which lives until the function returns, so the nested reader may use
  // it here.
  if (ok && breakdown != nullptr) {
    SnapshotFields b(*breakdown);
    b.List("lines",
           [&](const Json& item) {
             engine::PrecheckSnapshotLine line;
             bool read = ReadLine(item, line);
             // The line is added even when it failed to read; that does no harm because a failed
             // read makes the function return an error and not s.
             s.lines.push_back(std::move(line));
             return read;
           })
        .List("taxes",
              [&](const Json& item) {
                engine::TaxSnapshot tax;
                SnapshotFields t(item);
                t.Text("name", tax.name).Int("taxable_base_minor", tax.base_minor).Int("tax_amount_minor", tax.amount_minor);
                s.taxes.push_back(std::move(tax));
                return t.ok();
              })
        .List("discounts", [&](const Json& item) {
          engine::DiscountSnapshot discount;
          std::optional<std::string> reason;
          SnapshotFields d(item);
          d.Int("amount_minor", discount.amount_minor).OptionalText("reason", reason);
          // A discount without a reason, or with a blank one, prints under the default name, so
          // its amount does not stand on the paper without a label.
          discount.name = FirstNonEmpty({reason.value_or(""), kDefaultDiscountName});
          s.discounts.push_back(std::move(discount));
          return d.ok();
        });
    ok = b.ok();
  }
  if (!ok) return std::unexpected(Invariant("precheck snapshot is invalid"));
  return s;
}

struct Header {
  domain::restaurant::Restaurant restaurant;
  domain::shift::Shift shift;
  std::string cashier_name;
};

// The name is only printed, so a lookup that fails for whatever reason gives an empty name and not
// a failed print.
std::string EmployeeName(const Context& ctx, const PrintContextPorts& ports, std::string_view id) {
  auto employee = ports.staff.GetEmployee(ctx, id);
  return employee ? employee->name : std::string();
}

// The restaurant and the shift must both be found. The cashier is the employee who opened the
// shift, not the one who asked for the print.
Result<Header> ReadHeader(const Context& ctx, const PrintContextPorts& ports, std::string_view restaurant_id,
                          std::string_view shift_id) {
  Header h;
  auto restaurant = ports.restaurants.GetRestaurant(ctx, restaurant_id);
  if (!restaurant) return std::unexpected(restaurant.error());
  h.restaurant = std::move(*restaurant);
  auto shift = ports.shifts.GetShift(ctx, shift_id);
  if (!shift) return std::unexpected(shift.error());
  h.shift = std::move(*shift);
  h.cashier_name = EmployeeName(ctx, ports, h.shift.opened_by_employee_id);
  return h;
}

// Resolves the symbol and the number of minor digits for a currency code, which the amounts need
// for display; callers treat a failure as final.
Result<domain::currency::CurrencyDisplay> Display(const Context& ctx, const PrintContextPorts& ports,
                                                  std::string_view code) {
  return domain::currency::ResolveCurrencyDisplay(ctx, &ports.currencies, code);
}

// The precheck and the non-fiscal check print the same record.
struct PrecheckDocument {
  std::string_view snapshot;
  std::string_view restaurant_id;
  std::string_view shift_id;
  std::string_view document_id;
  std::string document_number;  // empty: the first 8 bytes of the document id
  int64_t shift_number = 0;
  bool copy = false;
};

// Decodes the snapshot before it reads anything from the stores, so a broken snapshot costs no
// lookups. Amounts come from the snapshot as stored and are not added up again; restaurant, shift
// and cashier are read as they are now.
Result<engine::PrintContext> ProjectPrecheckDocument(const Context& ctx, const PrintContextPorts& ports,
                                                     const PrecheckDocument& doc, TimePoint now) {
  auto stored = DecodePrecheckSnapshot(doc.snapshot);
  if (!stored) return std::unexpected(stored.error());
  auto header = ReadHeader(ctx, ports, doc.restaurant_id, doc.shift_id);
  if (!header) return std::unexpected(header.error());
  // The currency saved with the snapshot wins; the restaurant's present one is used only when the
  // snapshot has none. Otherwise a later change of currency would relabel old amounts.
  const std::string currency = FirstNonEmpty({stored->currency_code, header->restaurant.currency});
  auto display = Display(ctx, ports, currency);
  if (!display) return std::unexpected(display.error());
  const std::string& zone = header->restaurant.timezone;

  engine::PrecheckSnapshot s;
  // A check passes its sequence as the number. A precheck passes none and is known by the start of
  // its id.
  s.precheck_number = doc.document_number.empty() ? First8(doc.document_id) : doc.document_number;
  s.restaurant_name = header->restaurant.name;
  s.cashier_name = header->cashier_name;
  s.shift_number = doc.shift_number;
  s.business_date = header->shift.business_date_local;
  s.opened_at = FormatPrintTimestamp(header->shift.opened_at, zone);
  s.printed_at = FormatPrintTimestamp(now, zone);
  s.currency_code = currency;
  s.currency_minor_unit_digits = display->minor_unit_digits;
  s.currency_symbol = display->symbol;
  s.subtotal_minor = stored->subtotal;
  s.discount_total_minor = stored->discount_total;
  s.surcharge_total_minor = stored->surcharge_total;
  s.tax_total_minor = stored->tax_total;
  s.total_minor = stored->total;
  // The lists are moved out of the decoded snapshot, so stored must not be used for them after
  // this point.
  s.lines = std::move(stored->lines);
  s.taxes = std::move(stored->taxes);
  s.discounts = std::move(stored->discounts);
  s.is_copy = doc.copy;
  return engine::PrintContext(engine::ProjectPrecheck(s));
}

// The sequence of the cash session open on the device; 0 when none is.
Result<int64_t> OpenShiftNumber(const Context& ctx, const PrintContextPorts& ports, std::string_view device_id) {
  auto session = ports.cash.GetOpenCashSessionByDevice(ctx, device_id);
  if (!session) {
    // Having no open session is a normal state for a precheck and prints as number 0; other errors
    // end the build.
    if (session.error().Is(domain::ErrNotFound)) return int64_t{0};
    return std::unexpected(session.error());
  }
  return session->sales_point_sequence;
}

// The shift number is that of the session open on the order's device at print time, so a reprint
// in a later session can carry another number than the first print.
Result<engine::PrintContext> BuildPrecheck(const Context& ctx, const PrintContextPorts& ports, std::string_view id,
                                           bool copy, TimePoint now) {
  auto precheck = ports.prechecks.GetPrecheck(ctx, id);
  if (!precheck) return std::unexpected(precheck.error());
  auto order = ports.orders.GetOrder(ctx, precheck->order_id);
  if (!order) return std::unexpected(order.error());
  auto shift_number = OpenShiftNumber(ctx, ports, order->device_id);
  if (!shift_number) return std::unexpected(shift_number.error());
  return ProjectPrecheckDocument(ctx, ports,
                                 {.snapshot = precheck->snapshot.text,
                                  .restaurant_id = order->restaurant_id,
                                  .shift_id = order->shift_id,
                                  .document_id = precheck->id,
                                  .document_number = {},
                                  .shift_number = *shift_number,
                                  .copy = copy},
                                 now);
}

// Unlike the precheck, a check names its own cash session, so the number stays that of the sale
// however late it is reprinted.
Result<engine::PrintContext> BuildCheck(const Context& ctx, const PrintContextPorts& ports, std::string_view id,
                                        bool copy, TimePoint now) {
  auto check = ports.checks.GetCheck(ctx, id);
  if (!check) return std::unexpected(check.error());
  auto order = ports.orders.GetOrder(ctx, check->order_id);
  if (!order) return std::unexpected(order.error());
  auto session = ports.cash.GetCashSession(ctx, check->cash_session_id);
  if (!session) return std::unexpected(session.error());
  Json snapshot = Json::parse(check->snapshot.text, nullptr, false);
  // Tested here because find below is meant for an object; blank text is discarded by the parser
  // and ends here too.
  if (snapshot.is_discarded() || !snapshot.is_object()) return std::unexpected(Invariant("check snapshot is invalid"));
  auto precheck = snapshot.find("precheck_snapshot");
  std::string precheck_text;
  // Written back to text because ProjectPrecheckDocument takes text. When the key is absent or
  // null the text stays empty, and the decoder answers that the precheck snapshot is not
  // available.
  if (precheck != snapshot.end() && !precheck->is_null()) precheck_text = precheck->dump();
  return ProjectPrecheckDocument(ctx, ports,
                                 {.snapshot = precheck_text,
                                  .restaurant_id = order->restaurant_id,
                                  .shift_id = order->shift_id,
                                  .document_id = check->id,
                                  .document_number = std::to_string(check->cash_shift_sequence),
                                  .shift_number = session->sales_point_sequence,
                                  .copy = copy},
                                 now);
}

std::string SaleTime(TimePoint created, std::string_view zone) {
  // A zero time means no time is known; formatting it would print a time of day that looks real.
  if (created == kZeroTime) return {};
  return date::format("%H:%M:%S", Local(created, zone));
}

// Takes no print time: the ticket shows when it was sold, and a copy differs from the first print
// by its copy flag.
Result<engine::PrintContext> BuildTicket(const Context& ctx, const PrintContextPorts& ports, std::string_view id,
                                         bool copy) {
  auto unit = ports.tickets.GetTicketUnit(ctx, id);
  if (!unit) return std::unexpected(unit.error());
  auto header = ReadHeader(ctx, ports, unit->restaurant_id, unit->shift_id);
  if (!header) return std::unexpected(header.error());
  auto item = ports.menu.GetMenuItem(ctx, unit->menu_item_id);
  if (!item) return std::unexpected(item.error());
  auto display = Display(ctx, ports, item->currency);
  if (!display) return std::unexpected(display.error());
  auto session = ports.cash.GetCashSession(ctx, unit->cash_session_id);
  if (!session) return std::unexpected(session.error());

  // Number, name, QR text and sale date come from the stored ticket unit, price and currency from
  // the menu item as it is read now.
  engine::TicketSnapshot s;
  s.ticket_number = unit->ticket_number;
  s.ticket_display_number = std::to_string(unit->cash_shift_sequence);
  s.qr_payload = unit->qr_payload;
  s.service_name = unit->name;
  s.category_name = item->category_id;
  s.price_minor = item->price;
  s.currency_code = item->currency;
  s.currency_minor_unit_digits = display->minor_unit_digits;
  s.currency_symbol = display->symbol;
  s.sale_date_local = unit->sale_date_local;
  // Uses the zone kept on the ticket unit and not the restaurant's, so the time matches the
  // timezone field printed with it.
  s.sale_time_local = SaleTime(unit->created_at, unit->timezone);
  s.timezone = unit->timezone;
  s.validity_mode = unit->validity_mode;
  // Set only when there is a date; a blank one leaves the field at its default and does not pass
  // on spaces.
  if (!TrimSpace(unit->validity_date_local).empty()) s.validity_date_local = std::string(TrimSpace(unit->validity_date_local));
  s.restaurant_name = header->restaurant.name;
  s.cashier_name = header->cashier_name;
  s.shift_number = session->sales_point_sequence;
  s.business_date = header->shift.business_date_local;
  s.is_copy = copy;
  return engine::PrintContext(engine::ProjectTicket(s));
}

// Here the job's document id is a cash session id, used for both the close summary and the session
// itself. The summary gives the amounts, the session its sequence and its employees.
Result<engine::PrintContext> BuildReport(const Context& ctx, const PrintContextPorts& ports, std::string_view id,
                                         TimePoint now) {
  auto summary = ports.cash.GetCashSessionCloseSummary(ctx, id);
  if (!summary) return std::unexpected(summary.error());
  auto session = ports.cash.GetCashSession(ctx, id);
  if (!session) return std::unexpected(session.error());
  auto restaurant = ports.restaurants.GetRestaurant(ctx, summary->restaurant_id);
  if (!restaurant) return std::unexpected(restaurant.error());
  // Starts with the employee who opened the session and switches to the one who closed it when
  // that id is set and not blank.
  std::string cashier_id = session->opened_by_employee_id;
  if (session->closed_by_employee_id && !TrimSpace(*session->closed_by_employee_id).empty()) {
    cashier_id = *session->closed_by_employee_id;
  }
  std::string device_name;
  // The device name is extra, so a device that is not found leaves it empty and the report still
  // prints with the device id. Another store error does end the build.
  if (auto device = ports.devices.GetDevice(ctx, summary->device_id); device) {
    device_name = device->name;
  } else if (!device.error().Is(domain::ErrNotFound)) {
    return std::unexpected(device.error());
  }
  auto display = Display(ctx, ports, restaurant->currency);
  if (!display) return std::unexpected(display.error());
  const std::string& zone = restaurant->timezone;

  engine::CashSessionReportPrintContext c;
  c.restaurant_name = restaurant->name;
  c.sales_point_name = summary->sales_point_name;
  c.sales_point_label = summary->sales_point_label;
  c.device_id = summary->device_id;
  c.device_name = std::move(device_name);
  c.cashier_name = EmployeeName(ctx, ports, cashier_id);
  c.cash_session_id = summary->cash_session_id;
  c.cash_session_short_id = First8(summary->cash_session_id);
  c.session_number = session->sales_point_sequence;
  c.business_date = summary->business_date_local;
  c.opened_at = FormatPrintTimestamp(summary->opened_at, zone);
  // A session without a closing time prints an empty text here.
  c.closed_at = summary->closed_at ? FormatPrintTimestamp(*summary->closed_at, zone) : std::string();
  c.status = summary->status;
  c.currency_code = restaurant->currency;
  c.currency_minor_unit_digits = display->minor_unit_digits;
  c.currency_symbol = display->symbol;
  c.opening_cash_minor = summary->opening_cash_amount;
  c.expected_cash_minor = summary->expected_cash_amount;
  c.actual_cash_minor = summary->actual_closing_cash_amount.value_or(0);
  // The flag separates a counted amount of 0 from no count at all, since both give 0 in
  // actual_cash_minor. The variance below works the same way.
  c.has_actual_cash = summary->actual_closing_cash_amount.has_value();
  c.variance_minor = summary->variance_amount.value_or(0);
  c.has_variance = summary->variance_amount.has_value();
  c.gross_minor = summary->gross_amount;
  c.refund_minor = summary->refund_amount;
  c.cancellation_minor = summary->cancellation_amount;
  c.net_minor = summary->net_amount;
  c.check_count = summary->check_count;
  c.refunded_check_count = summary->refunded_check_count;
  c.cancelled_operation_count = summary->cancelled_operation_count;
  c.cash_drawer_in_minor = summary->cash_drawer_in_amount;
  c.cash_drawer_out_minor = summary->cash_drawer_out_amount;
  c.cash_drawer_event_count = summary->cash_drawer_event_count;
  c.cashier_confirmed = summary->status == "closed";
  c.incomplete = summary->incomplete;
  c.freshness_marker = summary->freshness_marker;
  c.printed_at = FormatPrintTimestamp(now, zone);
  // Passes false whatever the job's source kind is, as this builder gets no copy flag.
  c.copy_marker = engine::CopyMarker(false);
  for (const auto& m : summary->payment_methods) {
    c.payment_methods.push_back(
        {m.method, m.method_name, m.affects_cash_drawer, m.captured_amount, m.refund_amount, m.net_amount});
  }
  for (const auto& d : summary->cash_drawer_breakdown) {
    // The last value is true for "cash_in" and "cash_out" and false for other event types.
    c.drawer_breakdown.push_back(
        {d.event_type, d.amount, d.event_count, d.event_type == "cash_in" || d.event_type == "cash_out"});
  }
  return engine::PrintContext(std::move(c));
}

struct Source {
  std::string document_id;
  bool copy = false;
};

// For a source kind ending in "_reprint" the source id has two parts joined by a bar: "chk-7|r-2"
// gives document "chk-7" and copy true. Both parts must hold more than spaces. Other kinds use the
// source id whole and are not copies.
Result<Source> ReprintSource(const receipt::PrintJob& job) {
  if (!job.source_kind.ends_with("_reprint")) return Source{job.source_id, false};
  // Cuts at the first bar, so further bars belong to the second part, which is checked but not
  // used.
  const size_t bar = job.source_id.find('|');
  if (bar == std::string::npos || TrimSpace(job.source_id.substr(0, bar)).empty() ||
      TrimSpace(job.source_id.substr(bar + 1)).empty()) {
    return std::unexpected(Invariant("reprint job source is invalid"));
  }
  return Source{job.source_id.substr(0, bar), true};
}

}  // namespace

// Gives day first and a 24-hour clock, such as "05.03.2024 14:07:09", in the given zone or in UTC
// when the zone is blank or unknown. The zero time gives an empty text.
std::string FormatPrintTimestamp(TimePoint t, std::string_view zone) {
  if (t == kZeroTime) return {};
  return date::format("%d.%m.%Y %H:%M:%S", Local(t, zone));
}

Result<engine::PrintContext> BuildPrintContext(const Context& ctx, const PrintContextPorts& ports,
                                               const receipt::PrintJob& job, TimePoint now) {
  // Must run before the choice of builder, because a reprint's raw source id holds more than the
  // document id and would not be found in the stores.
  auto source = ReprintSource(job);
  if (!source) return std::unexpected(source.error());
  const std::string& type = job.document_type;
  if (type == receipt::kDocumentPrecheck) return BuildPrecheck(ctx, ports, source->document_id, source->copy, now);
  if (type == receipt::kDocumentCheckNonfiscal) return BuildCheck(ctx, ports, source->document_id, source->copy, now);
  if (type == receipt::kDocumentTicket) return BuildTicket(ctx, ports, source->document_id, source->copy);
  if (type == receipt::kDocumentReport) return BuildReport(ctx, ports, source->document_id, now);
  // The type is compared exactly, so one in other case or with spaces also ends here, with the
  // type named in the error.
  return std::unexpected(
      domain::Errorf(domain::ErrInvalidOperation, fmt::format("unsupported print job document type {}", type)));
}

}  // namespace tarvos::pos::app::print
