// Printer store: the receipt printers of each restaurant (from the cloud or
// made on this node), the USB binding of a printer to a device of the printer
// agent, and the receipt templates. Stateless beyond the handle; thread-safe.
#pragma once

#include <string_view>
#include <vector>

#include "platform/sqlite/database.h"
#include "tarvos/internal/pos/infra/sqlite/store.h"
#include "tarvos/internal/pos/ports/printing.h"

namespace tarvos::pos::infra::sqlite {

class PrinterStore : public ports::PrinterRepository, protected StoreBase {
 public:
  explicit PrinterStore(::platform::sqlite::Database& db) : StoreBase(db) {}

  ::platform::Result<domain::receipt::Printer> CreateEdgeReceiptPrinter(const Context& ctx,
                                                                        const domain::receipt::Printer& printer,
                                                                        std::string_view now) override;
  ::platform::Result<domain::receipt::Printer> UpdateEdgeReceiptPrinter(const Context& ctx,
                                                                        const domain::receipt::Printer& printer,
                                                                        std::string_view now) override;
  ::platform::Result<std::vector<domain::receipt::Printer>> ListAllReceiptPrinters(
      const Context& ctx, std::string_view restaurant_id) override;
  ::platform::Result<domain::receipt::Printer> GetReceiptPrinter(const Context& ctx, std::string_view id) override;
  ::platform::Result<domain::receipt::PrinterPhysicalBinding> CreatePrinterPhysicalBinding(
      const Context& ctx, const domain::receipt::PrinterPhysicalBinding& binding) override;
  ::platform::Result<domain::receipt::PrinterPhysicalBinding> GetPrinterPhysicalBinding(
      const Context& ctx, std::string_view printer_id) override;
  ::platform::Status DeletePrinterPhysicalBinding(const Context& ctx, std::string_view printer_id) override;
  ::platform::Result<domain::receipt::PrinterPhysicalBinding> ReplacePrinterPhysicalBinding(
      const Context& ctx, const domain::receipt::PrinterPhysicalBinding& binding) override;
  ::platform::Result<std::vector<domain::receipt::Template>> ListReceiptTemplates(const Context& ctx) override;

  // Deletes every template of every restaurant, then inserts the given ones.
  // Runs inside the apply's transaction: a failure part-way leaves the
  // rollback to the caller.
  ::platform::Status ReplaceMasterReceiptTemplates(const Context& ctx,
                                                   const std::vector<domain::receipt::Template>& templates,
                                                   std::string_view synced_at);
  // Deletes the restaurant's cloud printers that the list leaves out (and
  // their bindings), then writes each given printer as a cloud printer, taking
  // over a row of the same id whatever its origin. Edge printers the list does
  // not name stay. Same transaction rule as above.
  ::platform::Status ReplaceMasterReceiptPrinters(const Context& ctx, std::string_view restaurant_id,
                                                  const std::vector<domain::receipt::Printer>& printers,
                                                  std::string_view synced_at);
};

}  // namespace tarvos::pos::infra::sqlite
