/*
 * Small stateless helpers for the kitchen operations: they fill the audit record, turn the gate's
 * answer into an operator or an error, copy trimmed text and build JSON objects with sorted keys.
 */
#include "tarvos/internal/pos/app/kitchen/detail.h"

#include <algorithm>

#include "platform/text/text.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::kitchen::detail {

namespace domain = ::tarvos::pos::domain;

shared::Audit KitchenAudit(std::string_view action, std::string_view data_object, std::string_view direction,
                           const shared::CommandMeta& meta) {
  return shared::Audit{std::string(kOperation), std::string(action), std::string(data_object), "",
                       std::string(direction), meta};
}

::platform::Result<shared::OperatorContext> RequireOperator(const ::platform::Context& ctx,
                                                            ::tarvos::pos::ports::StaffRepository& staff,
                                                            const shared::CommandMeta& meta,
                                                            std::string_view permission) {
  // The outer layer fails when the gate refuses; the inner one is empty when no operator is
  // attached. Both must be ruled out before the double dereference below.
  auto op = shared::EnsureOperatorSession(ctx, staff, meta, {std::string(permission)});
  if (!op) return std::unexpected(op.error());
  if (!*op) return domain::Refuse(domain::ErrForbidden, "kitchen operations need an operator session");
  return std::move(**op);
}

// Returns an owned copy, so the result may outlive the text it came from.
std::string Trimmed(std::string_view text) { return std::string(::platform::text::TrimSpace(text)); }

domain::wire::Json SortedObject(std::vector<std::pair<std::string, domain::wire::Json>> members) {
  // Strings compare by byte, so "B" comes before "a". Keys should be unique: the sort is not
  // stable, so which of two equal keys wins is open. Objects nested in a value are not sorted
  // here.
  std::ranges::sort(members, {}, &std::pair<std::string, domain::wire::Json>::first);
  domain::wire::Json j = domain::wire::Json::object();
  for (auto& [key, value] : members) j[key] = std::move(value);
  return j;
}

}  // namespace tarvos::pos::app::kitchen::detail
