// The SQLite store: one type, Repository, that implements the repository port
// area by area (each area store in its own files). Stateless beyond the
// handle and the secret protector; one instance serves every thread for the
// life of the process. Both must outlive it.
#pragma once

#include "tarvos/internal/platform/secret/secret.h"
#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/cash_store.h"
#include "tarvos/internal/pos/infra/sqlite/catalog_store.h"
#include "tarvos/internal/pos/infra/sqlite/check_store.h"
#include "tarvos/internal/pos/infra/sqlite/checker_store.h"
#include "tarvos/internal/pos/infra/sqlite/currency_store.h"
#include "tarvos/internal/pos/infra/sqlite/device_store.h"
#include "tarvos/internal/pos/infra/sqlite/financial_store.h"
#include "tarvos/internal/pos/infra/sqlite/floor_store.h"
#include "tarvos/internal/pos/infra/sqlite/inventory_store.h"
#include "tarvos/internal/pos/infra/sqlite/kitchen_store.h"
#include "tarvos/internal/pos/infra/sqlite/local_event_store.h"
#include "tarvos/internal/pos/infra/sqlite/master_data_store.h"
#include "tarvos/internal/pos/infra/sqlite/order_store.h"
#include "tarvos/internal/pos/infra/sqlite/outbox_store.h"
#include "tarvos/internal/pos/infra/sqlite/payment_method_store.h"
#include "tarvos/internal/pos/infra/sqlite/precheck_store.h"
#include "tarvos/internal/pos/infra/sqlite/pricing_tables_store.h"
#include "tarvos/internal/pos/infra/sqlite/print_queue_store.h"
#include "tarvos/internal/pos/infra/sqlite/print_route_store.h"
#include "tarvos/internal/pos/infra/sqlite/printer_store.h"
#include "tarvos/internal/pos/infra/sqlite/report_delivery_store.h"
#include "tarvos/internal/pos/infra/sqlite/restaurant_store.h"
#include "tarvos/internal/pos/infra/sqlite/shift_store.h"
#include "tarvos/internal/pos/infra/sqlite/staff_store.h"
#include "tarvos/internal/pos/infra/sqlite/storage_store.h"
#include "tarvos/internal/pos/infra/sqlite/sync_state_store.h"
#include "tarvos/internal/pos/infra/sqlite/ticket_unit_store.h"

namespace tarvos::pos::infra::sqlite {

// Stores that read or write through another store come after it: OrderStore
// reads payments through CheckStore, and MasterDataStore passes the whole-set
// replacements and the kitchen feedback to the stores that own those tables.
class Repository final : public OutboxStore,
                         public LocalEventStore,
                         public SyncStateStore,
                         public DeviceStore,
                         public RestaurantStore,
                         public FloorStore,
                         public StaffStore,
                         public CheckerStore,
                         public CurrencyStore,
                         public ShiftStore,
                         public CashStore,
                         public CheckStore,
                         public FinancialStore,
                         public OrderStore,
                         public PricingTablesStore,
                         public PrecheckStore,
                         public TicketUnitStore,
                         public PaymentMethodStore,
                         public ReportDeliveryStore,
                         public CatalogStore,
                         public InventoryStore,
                         public KitchenStore,
                         public PrinterStore,
                         public PrintRouteStore,
                         public PrintQueueStore,
                         public StorageStore,
                         public MasterDataStore {
 public:
  // Bases are constructed in the order of the class's base list, whatever the order written here.
  // That is what makes the casts of *this sound: CheckStore is already built when OrderStore
  // receives it, and the currency, payment method, printer and kitchen stores are built before
  // MasterDataStore. Moving one of them behind its user in the base list would hand out a
  // reference to a store whose constructor has not run. The references point into this same
  // object, so calls through them reach the same stores that callers of Repository use.
  // DeviceStore is the one base that also takes the secret protector.
  Repository(::platform::sqlite::Database& db, ::tarvos::platform::secret::SecretProtector& secrets)
      : OutboxStore(db),
        LocalEventStore(db),
        SyncStateStore(db),
        DeviceStore(db, secrets),
        RestaurantStore(db),
        FloorStore(db),
        StaffStore(db),
        CheckerStore(db),
        CurrencyStore(db),
        ShiftStore(db),
        CashStore(db),
        CheckStore(db),
        FinancialStore(db),
        OrderStore(db, static_cast<CheckStore&>(*this)),
        PricingTablesStore(db),
        PrecheckStore(db),
        TicketUnitStore(db),
        PaymentMethodStore(db),
        ReportDeliveryStore(db),
        CatalogStore(db),
        InventoryStore(db),
        KitchenStore(db),
        PrinterStore(db),
        PrintRouteStore(db),
        PrintQueueStore(db),
        StorageStore(db),
        MasterDataStore(db, static_cast<CurrencyStore&>(*this), static_cast<PaymentMethodStore&>(*this),
                        static_cast<PrinterStore&>(*this), static_cast<KitchenStore&>(*this)) {}
};

}  // namespace tarvos::pos::infra::sqlite
