#include "tarvos/internal/pos/app/kitchen/detail.h"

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
  auto op = shared::EnsureOperatorSession(ctx, staff, meta, {std::string(permission)});
  if (!op) return std::unexpected(op.error());
  if (!*op) return domain::Refuse(domain::ErrForbidden, "kitchen operations need an operator session");
  return std::move(**op);
}

}  // namespace tarvos::pos::app::kitchen::detail
