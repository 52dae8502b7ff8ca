// The whole repository port in one type. The store implements it and the
// facade holds it; services take only the area interfaces they use, which an
// implementation of Repository satisfies as it is.
#pragma once

#include "tarvos/internal/pos/ports/cash.h"
#include "tarvos/internal/pos/ports/catalog.h"
#include "tarvos/internal/pos/ports/check.h"
#include "tarvos/internal/pos/ports/device.h"
#include "tarvos/internal/pos/ports/kitchen.h"
#include "tarvos/internal/pos/ports/master_data.h"
#include "tarvos/internal/pos/ports/order.h"
#include "tarvos/internal/pos/ports/outbox.h"
#include "tarvos/internal/pos/ports/precheck.h"
#include "tarvos/internal/pos/ports/printing.h"
#include "tarvos/internal/pos/ports/report_delivery.h"
#include "tarvos/internal/pos/ports/restaurant_floor.h"
#include "tarvos/internal/pos/ports/staff.h"
#include "tarvos/internal/pos/ports/storage.h"
#include "tarvos/internal/pos/ports/ticket.h"

namespace tarvos::pos::ports {

// Joins the area ports by plain inheritance and declares no operation of its own, so a reference
// to it converts implicitly to a reference to any listed base. A derived class stays abstract
// until every pure virtual method of every base is overridden: adding one to an area port stops
// the store from compiling until it implements it. StreamStorageArchiveExportScope is different,
// since it has a default body built on BuildStorageArchiveExportScope. CurrencyRepository is an
// alias, so the base there is the domain's CurrencyProfileReader. Keep method names distinct
// across areas, because a name found in two bases is ambiguous when called through Repository.
class Repository : public OutboxRepository,
                   public LocalEventRepository,
                   public SyncStateRepository,
                   public RestaurantRepository,
                   public FloorRepository,
                   public DeviceRepository,
                   public StaffRepository,
                   public CheckerRepository,
                   public CurrencyRepository,
                   public MasterDataRepository,
                   public CatalogRepository,
                   public MenuRepository,
                   public PricingRepository,
                   public PaymentMethodRepository,
                   public ShiftRepository,
                   public CashRepository,
                   public OrderRepository,
                   public OrderAdjustmentRepository,
                   public PrecheckRepository,
                   public PaymentRepository,
                   public CheckRepository,
                   public FinancialOperationRepository,
                   public TicketRepository,
                   public KitchenRepository,
                   public InventoryRepository,
                   public PrintQueueRepository,
                   public PrintRouteRepository,
                   public PrinterRepository,
                   public ReportDeliveryRepository,
                   public StorageLifecycleRepository {
 public:
  // The override compiles only while at least one base has a virtual destructor, which also lets
  // an owner delete the whole store through that base.
  ~Repository() override = default;
};

}  // namespace tarvos::pos::ports
