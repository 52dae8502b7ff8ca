// Payment method store: the restaurant's own payment methods from master
// data, read when a payment is captured and for the method list. The
// built-in methods are not stored. Stateless beyond the handle; thread-safe.
#pragma once

#include <string_view>
#include <vector>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/pos/ports/catalog.h"

namespace tarvos::pos::infra::sqlite {

class PaymentMethodStore : public ports::PaymentMethodRepository, protected StoreBase {
 public:
  explicit PaymentMethodStore(::platform::sqlite::Database& db) : StoreBase(db) {}

  // Enabled and disabled alike, by sort order, then code.
  ::platform::Result<std::vector<domain::check::PaymentMethodRef>> ListPaymentMethods(
      const Context& ctx, std::string_view restaurant_id) override;
  // Exact code.
  ::platform::Result<domain::check::PaymentMethodRef> GetPaymentMethodByCode(const Context& ctx,
                                                                             std::string_view restaurant_id,
                                                                             std::string_view code) override;
  // Master-data write: the restaurant's methods are deleted and written again
  // as the given set, inside the caller's transaction.
  ::platform::Status ReplaceMasterPaymentMethods(const Context& ctx, std::string_view restaurant_id,
                                                 const std::vector<domain::check::PaymentMethodRef>& methods,
                                                 std::string_view synced_at);
};

}  // namespace tarvos::pos::infra::sqlite
