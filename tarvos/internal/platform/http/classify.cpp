/*
 * Turns an error into the status, code and message key a client is answered with. ClassifyError
 * folds the error's text to lower case once, then asks AgentFailure; a match there is answered
 * with 503 and skips the rest. Otherwise StatusFor picks the status from the sentinel and a few
 * phrases, and CodeFor takes that status as an input, so the two must run in this order.
 * DefaultKey fills in the key when CodeFor leaves it empty. No state is kept between calls: the
 * phrase tables are constants.
 */
#include "tarvos/internal/platform/http/classify.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/receipt/print_failure.h"

namespace tarvos::platform::http {

namespace domain = ::tarvos::pos::domain;

namespace {

// A row pairs a text to look for with the code and key to answer. The phrase must be written in
// lower case, because it is compared with text already folded; a capital in it would never match.
struct Phrase {
  std::string_view phrase, code, key;
};

constexpr std::array<Phrase, 7> kKitchenValidation = {{
    {"kitchen warehouse required", "KITCHEN_WAREHOUSE_REQUIRED", "errors.kitchen.warehouseRequired"},
    {"kitchen receipt line item required", "KITCHEN_RECEIPT_LINE_ITEM_REQUIRED", "errors.kitchen.receiptLineItemRequired"},
    {"kitchen receipt line total required", "KITCHEN_RECEIPT_LINE_TOTAL_REQUIRED",
     "errors.kitchen.receiptLineTotalRequired"},
    {"kitchen write-off reason required", "KITCHEN_WRITE_OFF_REASON_REQUIRED", "errors.kitchen.writeOffReasonRequired"},
    {"kitchen inventory count empty", "KITCHEN_INVENTORY_COUNT_EMPTY", "errors.kitchen.inventoryCountEmpty"},
    {"kitchen production recipe required", "KITCHEN_PRODUCTION_RECIPE_REQUIRED",
     "errors.kitchen.productionRecipeRequired"},
    {"kitchen recipe suggestion limit exceeded", "KITCHEN_RECIPE_SUGGESTION_LIMIT_EXCEEDED",
     "errors.kitchen.recipeSuggestionLimitExceeded"},
}};

// Searched from the top, and the first phrase found wins, so a phrase contained in a longer one
// belongs below it. A text that matches no row ends as plain CONFLICT, unless it says that
// max_open_orders was reached.
constexpr std::array<Phrase, 6> kInvariantPhrases = {{
    {"pin must uniquely", "DUPLICATE_PIN", "errors.conflict_duplicate_pin"},
    {"active precheck", "ACTIVE_PRECHECK_CONFLICT", "errors.conflict_active_precheck"},
    {"check printer route is required", "CASH_SESSION_PRINTER_ROUTE_REQUIRED", "errors.cash.printerRouteRequired"},
    {"open employee shift is required", "ORDER_SHIFT_REQUIRED", "errors.shift.required"},
    {"open cash session is required", "CASH_SESSION_REQUIRED", "errors.cashSession.required"},
    {"open order already exists for table", "OPEN_ORDER_ALREADY_EXISTS", "errors.order.openAlreadyExists"},
}};

// CodeFor leaves the key empty only for CONFLICT, whose status is 409; the other cases would serve
// a code that came without a key of its own.
std::string_view DefaultKey(int status) {
  switch (status) {
    case 400: return "errors.validation";
    case 401: return "errors.session.required";
    case 403: return "errors.permission";
    case 404: return "errors.not_found";
    case 409: return "errors.conflict";
    case 429: return "errors.rateLimit";
    default: return "errors.server";
  }
}

// A print failure named by a lower-case code is the printer agent's own
// answer or the agent link's: the node works, the device side did not.
const ::tarvos::pos::domain::receipt::PrintFailure* AgentFailure(const ::platform::Error& err) {
  const auto* failure = err.As<::tarvos::pos::domain::receipt::PrintFailure>();
  // The first character decides: io_error is taken, while PRINT_TCP_CONNECT_FAILED gives nullptr
  // and is classified like other errors. An empty code has no first letter to judge, so it is
  // turned away before that.
  if (failure == nullptr || failure->code.empty() || failure->code[0] < 'a' || failure->code[0] > 'z') return nullptr;
  return failure;
}

// The agent's code as the answer carries it: a short machine code, else
// "unknown" (the agent's text stays in the log).
std::string AnswerCode(const std::string& code) {
  // A code of 64 characters passes and one of 65 does not. A space or a quote fails too, so a code
  // such as paper out: "tray 2" is answered as unknown.
  const bool plain = code.size() <= 64 && std::ranges::all_of(code, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
  return plain ? code : "unknown";
}

struct Text {
  std::string lower;
  bool Has(std::string_view phrase) const { return lower.find(phrase) != std::string::npos; }
  // Consulted for ErrInvalidOperation and ErrForbidden alone, so a rate-limit error whose text
  // mentions session_id stays 429.
  bool NamesSessionRequirement() const { return Has("session_id") || Has("operator flow"); }
};

int StatusFor(const ::platform::Error& err, const Text& text) {
  if (err.Is(domain::ErrInvalidOperation)) return text.NamesSessionRequirement() ? 401 : 400;
  if (err.Is(domain::ErrNotFound)) return 404;
  if (err.Is(domain::ErrForbidden)) {
    return text.Has("session is not active") || text.NamesSessionRequirement() ? 401 : 403;
  }
  if (err.Is(domain::ErrTooManyRequests)) return 429;
  if (err.Is(domain::ErrSaleUnavailable) || err.Is(domain::ErrInvariantViolation) ||
      err.Is(domain::ErrDuplicateResource) || err.Is(domain::ErrDuplicateCommand)) {
    return 409;
  }
  return 500;
}

// The code and, when the code has one of its own, its message key.
std::pair<std::string_view, std::string_view> CodeFor(const ::platform::Error& err, const Text& text, int status) {
  if (err.Is(domain::ErrTooManyRequests)) return {"RATE_LIMITED", "errors.rateLimit"};
  if (err.Is(domain::ErrDuplicateCommand)) return {"DUPLICATE_COMMAND", "errors.conflict_duplicate_command"};
  if (err.Is(domain::ErrSaleUnavailable)) return {"SALE_STOP_LIST_CONFLICT", "errors.stopListConflict"};
  // Must stand before the general 401 below, which would otherwise answer a revoked session with
  // SESSION_REQUIRED.
  if (status == 401 && text.Has("session is not active")) return {"SESSION_REVOKED", "errors.session.revoked"};
  if (status == 401) return {"SESSION_REQUIRED", "errors.session.required"};
  if (err.Is(domain::ErrForbidden)) {
    if (text.Has("session context does not match") || text.Has("requested device context")) {
      return {"SESSION_CONTEXT_MISMATCH", "errors.session.contextMismatch"};
    }
    // Two searches, because the permission's name stands between the words, as in "permission
    // pos.order.create is required".
    if (text.Has("permission ") && text.Has(" is required")) return {"PERMISSION_DENIED", "errors.permission"};
    return {"FORBIDDEN", "errors.permission"};
  }
  if (err.Is(domain::ErrNotFound)) {
    if (text.Has("kitchen recipe not found")) return {"KITCHEN_RECIPE_NOT_FOUND", "errors.kitchen.recipeNotFound"};
    return {"NOT_FOUND", "errors.not_found"};
  }
  if (err.Is(domain::ErrInvalidOperation)) {
    for (const auto& p : kKitchenValidation) {
      if (text.Has(p.phrase)) return {p.code, p.key};
    }
    return {"VALIDATION_FAILED", "errors.validation"};
  }
  if (err.Is(domain::ErrInvariantViolation)) {
    for (const auto& p : kInvariantPhrases) {
      if (text.Has(p.phrase)) return {p.code, p.key};
    }
    if (text.Has("max_open_orders reached")) return {"MAX_OPEN_ORDERS_REACHED", "errors.order.maxOpenOrdersReached"};
  }
  // The empty key sends ClassifyError to DefaultKey(409), which gives errors.conflict.
  if (err.Is(domain::ErrInvariantViolation) || err.Is(domain::ErrDuplicateResource)) return {"CONFLICT", ""};
  return {"INTERNAL_ERROR", "errors.server"};
}

}  // namespace

Classification ClassifyError(const ::platform::Error& err) {
  Text text{err.Text()};
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 127 can be.
  std::ranges::transform(text.lower, text.lower.begin(), [](unsigned char c) { return std::tolower(c); });
  Classification out;
  if (const auto* agent = AgentFailure(err)) {
    // The agent's code is the answer, so the terminal can say what the
    // printer side reported; 503: the device side may well work again later.
    out.status = 503;
    out.code = AnswerCode(agent->code);
    out.message_key = "errors.printAgent";
    return out;
  }
  out.status = StatusFor(err, text);
  // Both views point at string literals, so they stay valid after CodeFor returns; out then copies
  // them into its own strings.
  auto [code, key] = CodeFor(err, text, out.status);
  out.code = std::string(code);
  out.message_key = std::string(key.empty() ? DefaultKey(out.status) : key);
  return out;
}

}  // namespace tarvos::platform::http
