/*
 * Checks ClassifyError against a table of errors and the answers they must give. Each row is
 * wrapped in an outer context before it is classified, so the test also holds that a sentinel or a
 * print failure is still recognised beneath a wrapper. Several rows share a sentinel and differ
 * only in wording, which pins down the phrases that choose between two answers.
 */
#include "tarvos/internal/platform/http/classify.h"

#include <gtest/gtest.h>

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/receipt/print_failure.h"

namespace tarvos::platform::http {
namespace {
// A named namespace keeps these usings out of the files built beside this one.
namespace classify_cases {

using namespace ::tarvos::pos::domain;
using ::platform::Error;

// Some rows guard an order or a folding step. "Session is not active" has a capital, so it passes
// only if the text is lower-cased first. The 429 row mentions session_id to show that the rate
// limit outranks the session phrases.
TEST(ClassifyErrorTest, Table) {
  struct Case {
    // The error before wrapping; its text also labels a failed check, so the row can be found.
    Error err;
    int status;
    std::string code, key;
  } cases[] = {
      {Errorf(ErrInvalidOperation, "name is required"), 400, "VALIDATION_FAILED", "errors.validation"},
      {Errorf(ErrInvalidOperation, "session_id, node_device_id and client_device_id are required"), 401,
       "SESSION_REQUIRED", "errors.session.required"},
      {Errorf(ErrInvalidOperation, "client_device_id, actor_employee_id and session_id are required for operator flow"),
       401, "SESSION_REQUIRED", "errors.session.required"},
      {Errorf(ErrForbidden, "Session is not active"), 401, "SESSION_REVOKED", "errors.session.revoked"},
      {Errorf(ErrForbidden, "session context does not match command actor/device"), 403, "SESSION_CONTEXT_MISMATCH",
       "errors.session.contextMismatch"},
      {Errorf(ErrForbidden, "permission pos.order.create is required"), 403, "PERMISSION_DENIED", "errors.permission"},
      {Errorf(ErrForbidden, "employee is archived"), 403, "FORBIDDEN", "errors.permission"},
      {Error(ErrNotFound), 404, "NOT_FOUND", "errors.not_found"},
      {Errorf(ErrNotFound, "kitchen recipe not found"), 404, "KITCHEN_RECIPE_NOT_FOUND", "errors.kitchen.recipeNotFound"},
      {Errorf(ErrInvalidOperation, "kitchen write-off reason required"), 400, "KITCHEN_WRITE_OFF_REASON_REQUIRED",
       "errors.kitchen.writeOffReasonRequired"},
      {Errorf(ErrTooManyRequests, "session_id locked"), 429, "RATE_LIMITED", "errors.rateLimit"},
      {Errorf(ErrDuplicateCommand, "c1"), 409, "DUPLICATE_COMMAND", "errors.conflict_duplicate_command"},
      {Errorf(ErrSaleUnavailable, "on stop list"), 409, "SALE_STOP_LIST_CONFLICT", "errors.stopListConflict"},
      {Errorf(ErrInvariantViolation, "open employee shift is required"), 409, "ORDER_SHIFT_REQUIRED",
       "errors.shift.required"},
      {Errorf(ErrInvariantViolation, "max_open_orders reached for table"), 409, "MAX_OPEN_ORDERS_REACHED",
       "errors.order.maxOpenOrdersReached"},
      {Errorf(ErrInvariantViolation, "precheck is paid"), 409, "CONFLICT", "errors.conflict"},
      {Errorf(ErrDuplicateResource, "UNIQUE constraint failed"), 409, "CONFLICT", "errors.conflict"},
      {Error("database is locked"), 500, "INTERNAL_ERROR", "errors.server"},
      // The printer agent's codes, and the link's, are answered as they are.
      {receipt::NewPrintFailure("io_error", receipt::kReasonAdapterDeliveryFailed), 503, "io_error", "errors.printAgent"},
      {receipt::NewPrintFailure("printer_offline", ""), 503, "printer_offline", "errors.printAgent"},
      {receipt::NewPrintFailure("agent_offline", receipt::kReasonAdapterUnavailable), 503, "agent_offline",
       "errors.printAgent"},
      {receipt::NewPrintFailure("paper out: \"tray 2\"", ""), 503, "unknown", "errors.printAgent"},
      {receipt::NewPrintFailure("PRINT_TCP_CONNECT_FAILED", ""), 500, "INTERNAL_ERROR", "errors.server"},
  };
  for (const auto& c : cases) {
    // Phrases are searched for anywhere in the text, so the prefix must not contain one:
    // "session_id: " here would turn the 400 rows into 401.
    auto got = ClassifyError(Error::Wrap(c.err, "context: "));
    // EXPECT rather than ASSERT lets the other fields and rows run on after a mismatch, so one run
    // shows each broken row.
    EXPECT_EQ(got.status, c.status) << c.err.Text();
    EXPECT_EQ(got.code, c.code) << c.err.Text();
    EXPECT_EQ(got.message_key, c.key) << c.err.Text();
    // Holds that the error's text does not reach the answer through this field.
    EXPECT_TRUE(got.details.empty());
  }
}

}  // namespace classify_cases
}  // namespace
}  // namespace tarvos::platform::http
