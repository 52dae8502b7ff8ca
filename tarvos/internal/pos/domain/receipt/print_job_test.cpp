/*
 * Pins down the create-time checks of print jobs and physical bindings, and the JSON forms of
 * jobs, targets and routes. The validation tests run tables: a fresh valid record is edited by one
 * row, checked, and the outcome compared with that row's exact error text. Rows that break two
 * rules at once fix which rule is reported first. The JSON tests mostly compare marshalled text,
 * so key order and left-out keys count as much as the values do.
 */
#include "tarvos/internal/pos/domain/receipt/print_job.h"

#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/receipt/print_route.h"
#include "tarvos/internal/pos/domain/receipt/printer_binding.h"

namespace tarvos::pos::domain::receipt {
namespace {

// Dereferences the parse result unchecked, so pass only well-formed RFC 3339 literals; a malformed
// one would be undefined behaviour instead of a readable test failure.
TimePoint At(const char* text) { return *::platform::clock::ParseRFC3339(text); }

// The baseline that passes ValidateForCreate, so a failing row can be blamed on its edit. The
// optional fields, attempts and targets keep their defaults, and the exact JSON text in
// LeavesAbsentFieldsAndEmptyTargetsOut depends on that.
PrintJob ValidJob() {
  PrintJob j;
  j.id = "j1";
  j.restaurant_id = "r1";
  j.document_type = "precheck";
  j.source_kind = "precheck";
  j.source_id = "p1";
  j.status = "pending";
  j.max_attempts = 5;
  j.printer_class = "generic";
  j.created_at = j.updated_at = At("2025-03-01T10:00:00Z");
  return j;
}

// Document types must match exactly: "ticket" passes while "Ticket" fails. Source kinds are only
// required to be non-blank, which is why "precheck_reprint" with the source id "p1|cmd1" is
// accepted.
TEST(PrintJobValidateForCreateTest, Cases) {
  struct Case {
    const char* name;
    void (*edit)(PrintJob&);
    const char* want;  // empty: valid
  };
  // Blank covers the empty string, spaces and a newline, and the four blank rows share one message
  // because the fields are checked together. The row with both type and status empty expects the
  // type message, so swapping those two checks breaks it.
  const Case cases[] = {
      {"precheck", [](PrintJob&) {}, ""},
      {"check", [](PrintJob& j) { j.document_type = "check_nonfiscal"; }, ""},
      {"ticket", [](PrintJob& j) { j.document_type = "ticket"; }, ""},
      {"report", [](PrintJob& j) { j.document_type = "report"; }, ""},
      {"reprint source", [](PrintJob& j) { j.source_kind = "precheck_reprint", j.source_id = "p1|cmd1"; }, ""},
      {"blank id", [](PrintJob& j) { j.id = " "; },
       "print job id, restaurant_id, source_kind and source_id are required"},
      {"blank restaurant", [](PrintJob& j) { j.restaurant_id = "\n"; },
       "print job id, restaurant_id, source_kind and source_id are required"},
      {"blank source kind", [](PrintJob& j) { j.source_kind = ""; },
       "print job id, restaurant_id, source_kind and source_id are required"},
      {"blank source id", [](PrintJob& j) { j.source_id = "  "; },
       "print job id, restaurant_id, source_kind and source_id are required"},
      {"kitchen service is a template type only", [](PrintJob& j) { j.document_type = "kitchen_service"; },
       "print job document_type must be precheck, check_nonfiscal, ticket or report"},
      {"type in upper case", [](PrintJob& j) { j.document_type = "Ticket"; },
       "print job document_type must be precheck, check_nonfiscal, ticket or report"},
      {"type before status", [](PrintJob& j) { j.document_type = "", j.status = ""; },
       "print job document_type must be precheck, check_nonfiscal, ticket or report"},
      {"empty status", [](PrintJob& j) { j.status = ""; }, "print job status is required"},
      {"zero attempts", [](PrintJob& j) { j.max_attempts = 0; }, "print job max_attempts must be positive"},
      {"negative attempts", [](PrintJob& j) { j.max_attempts = -1; }, "print job max_attempts must be positive"},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so that one row's edit can't leak into the next.
    PrintJob j = ValidJob();
    c.edit(j);
    auto got = j.ValidateForCreate();
    // The conversion to std::string makes this a test of the text; comparing two const char*
    // values would compare addresses.
    if (std::string(c.want).empty()) {
      // The streamed part is evaluated only when the expectation fails, so error() is never called
      // on a successful result.
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
      continue;
    }
    // ASSERT, not EXPECT, because the lines below read error(), which needs a failed result. It
    // leaves the test at once, so later rows don't run after such a failure.
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(got.error().Is(ErrInvalidOperation)) << c.name;
    // The expected text is the prefix of ErrInvalidOperation plus the row's message: an empty
    // status gives "invalid domain operation: print job status is required".
    EXPECT_EQ(got.error().Text(), std::string("invalid domain operation: ") + c.want) << c.name;
  }
}

// Unlike a printer's type, which is trimmed and lower-cased before comparison, a binding's
// transport is compared as it stands, so both "USB" and " usb" are refused.
TEST(PrinterPhysicalBindingValidateForCreateTest, Cases) {
  struct Case {
    const char* name;
    void (*edit)(PrinterPhysicalBinding&);
    const char* want;  // empty: valid
  };
  // The last row breaks transport and bound_at together and expects the transport message, which
  // fixes the order of those two checks. The second row shows that the label and the employee may
  // be absent.
  const Case cases[] = {
      {"valid", [](PrinterPhysicalBinding&) {}, ""},
      {"without optional fields",
       [](PrinterPhysicalBinding& b) { b.display_label.reset(), b.bound_by_employee_id.reset(); }, ""},
      {"blank printer", [](PrinterPhysicalBinding& b) { b.printer_id = " "; },
       "printer_id, adapter_kind and binding_ref are required for a physical binding"},
      {"blank adapter", [](PrinterPhysicalBinding& b) { b.adapter_kind = ""; },
       "printer_id, adapter_kind and binding_ref are required for a physical binding"},
      {"blank ref", [](PrinterPhysicalBinding& b) { b.binding_ref = "\t"; },
       "printer_id, adapter_kind and binding_ref are required for a physical binding"},
      {"transport in upper case", [](PrinterPhysicalBinding& b) { b.transport = "USB"; },
       "printer_physical_bindings.transport must be usb"},
      {"transport with blanks", [](PrinterPhysicalBinding& b) { b.transport = " usb"; },
       "printer_physical_bindings.transport must be usb"},
      {"empty transport", [](PrinterPhysicalBinding& b) { b.transport = ""; },
       "printer_physical_bindings.transport must be usb"},
      {"zero bound time", [](PrinterPhysicalBinding& b) { b.bound_at = ::platform::clock::kZeroTime; },
       "bound_at is required for a physical binding"},
      {"transport before time",
       [](PrinterPhysicalBinding& b) { b.transport = "tcp", b.bound_at = ::platform::clock::kZeroTime; },
       "printer_physical_bindings.transport must be usb"},
  };
  for (const auto& c : cases) {
    // Every field is filled, the optional ones included, so that a row can clear exactly what it
    // is about.
    PrinterPhysicalBinding b;
    b.printer_id = "pr1";
    b.adapter_kind = "quillon";
    b.binding_ref = "usb:04b8:0202";
    b.transport = "usb";
    b.display_label = "EPSON TM-T20";
    b.bound_at = At("2025-03-01T10:00:00Z");
    b.bound_by_employee_id = "e1";
    c.edit(b);
    auto got = b.ValidateForCreate();
    if (std::string(c.want).empty()) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_TRUE(got.error().Is(ErrInvalidOperation)) << c.name;
    EXPECT_EQ(got.error().Text(), std::string("invalid domain operation: ") + c.want) << c.name;
  }
  // A default binding has never been bound.
  EXPECT_EQ(PrinterPhysicalBinding{}.bound_at, ::platform::clock::kZeroTime);
}

// Absent optionals and an empty target list yield no key at all, not null or []. Zero attempts is
// still written, because it is a plain value.
TEST(PrintJobJSONTest, LeavesAbsentFieldsAndEmptyTargetsOut) {
  PrintJob j = ValidJob();
  EXPECT_EQ(wire::Marshal(j.ToJSON()),
            R"({"id":"j1","restaurant_id":"r1","document_type":"precheck","source_kind":"precheck",)"
            R"("source_id":"p1","status":"pending","attempts":0,"max_attempts":5,"printer_class":"generic",)"
            R"("created_at":"2025-03-01T10:00:00Z","updated_at":"2025-03-01T10:00:00Z"})");
}

TEST(PrintJobJSONTest, RoundTripsWithTargets) {
  PrintJob j = ValidJob();
  j.scope_id = "sp1";
  j.last_error = "PRINT_DELIVERY_FAILED";
  // A fractional second, so the round trip also covers times that aren't whole seconds.
  j.next_attempt_at = At("2025-03-01T10:01:00.25Z");
  PrintJobTarget t;
  t.id = "t1";
  t.print_job_id = "j1";
  t.restaurant_id = "r1";
  t.printer_id = "pr1";
  t.scope_type = "sales_point";
  t.scope_id = "sp1";
  t.status = "processing";
  t.max_attempts = 5;
  t.is_required = true;
  t.locked_by = "worker-1";
  t.locked_at = At("2025-03-01T10:00:30Z");
  t.reason_code = "printer_offline";
  t.dispatched_at = At("2025-03-01T10:00:31Z");
  t.expires_at = At("2025-03-01T10:05:00Z");
  t.created_at = t.updated_at = j.created_at;
  j.targets = {t};

  wire::Json json = j.ToJSON();
  ASSERT_TRUE(json.contains("targets"));
  // printed_at was never set on the target, so its key must be missing inside the nested object
  // too.
  EXPECT_FALSE(json["targets"][0].contains("printed_at"));
  EXPECT_EQ(json["targets"][0]["reason_code"], "printer_offline");
  auto back = PrintJob::FromJSON(json);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  // Comparing the marshalled texts covers all the written fields of the job and its target in one
  // step; the checks after it look at the decoded struct itself.
  EXPECT_EQ(wire::Marshal(back->ToJSON()), wire::Marshal(json));
  // Must stop the test on a wrong size, since the next line indexes the first target.
  ASSERT_EQ(back->targets.size(), 1u);
  EXPECT_EQ(back->targets[0].dispatched_at, t.dispatched_at);

  // One unknown key inside a target makes the whole job fail to decode: strict reading applies to
  // nested records as well as to the top level.
  json["targets"][0]["lease"] = 1;
  auto unknown = PrintJob::FromJSON(json);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().Is(ErrInvalidOperation));
}

// With scope_id unset the key is dropped, and "printer_id" follows "scope_type" directly in the
// expected text.
TEST(PrintRouteJSONTest, RestaurantRouteHasNoScopeID) {
  PrintRoute r;
  r.id = "rt1";
  r.restaurant_id = "r1";
  r.scope_type = "restaurant";
  r.printer_id = "pr1";
  r.is_required = true;
  r.sort_order = 2;
  r.origin = "edge_override";
  r.is_active = true;
  r.created_at = r.updated_at = At("2025-03-01T10:00:00Z");
  EXPECT_EQ(wire::Marshal(r.ToJSON()),
            R"({"id":"rt1","restaurant_id":"r1","scope_type":"restaurant","printer_id":"pr1","is_required":true,)"
            R"("sort_order":2,"origin":"edge_override","is_active":true,"created_at":"2025-03-01T10:00:00Z",)"
            R"("updated_at":"2025-03-01T10:00:00Z"})");
}

}  // namespace
}  // namespace tarvos::pos::domain::receipt
