// The master-data writes that live in other area stores, passed on.
#include "tarvos/internal/pos/infra/sqlite/currency_store.h"
#include "tarvos/internal/pos/infra/sqlite/kitchen_store.h"
#include "tarvos/internal/pos/infra/sqlite/master_data_store.h"
#include "tarvos/internal/pos/infra/sqlite/payment_method_store.h"
#include "tarvos/internal/pos/infra/sqlite/printer_store.h"

namespace tarvos::pos::infra::sqlite {

::platform::Status MasterDataStore::ReplaceMasterCurrencyProfiles(const Context& ctx,
                                                                  const std::vector<domain::currency::Profile>& profiles,
                                                                  std::string_view synced_at) {
  // Runs on the caller's ctx and returns the currency store's status unchanged, so a failure there
  // reaches the caller as it is. No restaurant id goes along, unlike for payment methods and
  // printers.
  return currencies_.ReplaceMasterCurrencyProfiles(ctx, profiles, synced_at);
}

::platform::Status MasterDataStore::ReplaceMasterReceiptTemplates(
    const Context& ctx, const std::vector<domain::receipt::Template>& templates, std::string_view synced_at) {
  // Templates belong to the printer store, the same one that takes the receipt printers below;
  // they too are passed without a restaurant id.
  return printers_.ReplaceMasterReceiptTemplates(ctx, templates, synced_at);
}

::platform::Status MasterDataStore::ReplaceMasterPaymentMethods(
    const Context& ctx, std::string_view restaurant_id, const std::vector<domain::check::PaymentMethodRef>& methods,
    std::string_view synced_at) {
  // restaurant_id and synced_at have the same type, so swapping them here would still compile.
  return payment_methods_.ReplaceMasterPaymentMethods(ctx, restaurant_id, methods, synced_at);
}

::platform::Status MasterDataStore::ReplaceMasterReceiptPrinters(const Context& ctx, std::string_view restaurant_id,
                                                                 const std::vector<domain::receipt::Printer>& printers,
                                                                 std::string_view synced_at) {
  // Same order as for payment methods: restaurant, list, sync time.
  return printers_.ReplaceMasterReceiptPrinters(ctx, restaurant_id, printers, synced_at);
}

::platform::Status MasterDataStore::ApplyKitchenProposalFeedback(const Context& ctx, std::string_view kind,
                                                                 std::string_view proposal_id,
                                                                 std::string_view status, int64_t cloud_version,
                                                                 std::string_view cloud_updated_at,
                                                                 std::string_view now) {
  // Five of these arguments are string views, with kind, proposal_id and status side by side, and
  // cloud_updated_at next to now. The compiler cannot catch a mix-up, so keep this order equal to
  // the one in the kitchen store.
  return kitchen_.ApplyKitchenProposalFeedback(ctx, kind, proposal_id, status, cloud_version, cloud_updated_at, now);
}

}  // namespace tarvos::pos::infra::sqlite
