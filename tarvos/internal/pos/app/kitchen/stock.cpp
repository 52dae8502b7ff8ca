// The stock documents: goods receipts, inventory counts, write-offs and
// production completions. corvane keeps no stock: a document is validated
// against the local references and exists only as its outbox event.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/text.h"
#include "tarvos/internal/platform/logging/telemetry.h"
#include "tarvos/internal/pos/app/kitchen/detail.h"
#include "tarvos/internal/pos/app/kitchen/replay.h"
#include "tarvos/internal/pos/app/kitchen/service.h"
#include "tarvos/internal/pos/app/kitchen/stock_rules.h"
#include "tarvos/internal/pos/app/shared/outbox_writer.h"
#include "tarvos/internal/pos/domain/catalog/catalog_item.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::kitchen {

namespace domain = ::tarvos::pos::domain;
namespace catalog = ::tarvos::pos::domain::catalog;
using ::platform::Status;
using ::platform::text::IsBlank;
using ::platform::text::TrimSpace;
using ::tarvos::platform::logging::MaskID;
using detail::DocumentPayload;
using detail::SortedObject;
using detail::Trimmed;
using domain::Refuse;

namespace {

// Turns four kinds of stock document into outbox events along one shared path. Each public method
// builds a payload step that checks its command and shapes the JSON, then hands it to
// CaptureStockDocument with one of these descriptors. That method checks the meta, opens the
// transaction, passes the operator gate, looks for a repeat, resolves the warehouse, runs the
// payload step and writes the event. The order matters: the step needs the resolved warehouse, and
// a repeat must be answered before the step can refuse it.
constexpr detail::StockDocument kReceipt{kStockReceiptPermission,   "kitchen_stock.receipt",
                                         "kitchen_stock_receipt",   "KitchenStockReceipt",
                                         kEventStockReceiptCaptured, "stock receipt capture requested",
                                         "stock receipt capture completed"};
// The values are positional: permission, audit action, audited data object, aggregate type, event
// type, then the messages for the attempt and the outcome. The event type also goes into the
// search for a repeated command, so it does more than label the event.
constexpr detail::StockDocument kCount{kInventoryCountPermission,   "kitchen_stock.inventory_count",
                                       "kitchen_inventory_count",   "KitchenInventoryCount",
                                       kEventInventoryCountCaptured, "inventory count capture requested",
                                       "inventory count capture completed"};
constexpr detail::StockDocument kWriteOff{kStockWriteOffPermission,   "kitchen_stock.write_off",
                                          "kitchen_stock_write_off",   "KitchenStockWriteOff",
                                          kEventStockWriteOffCaptured, "stock write-off capture requested",
                                          "stock write-off capture completed"};
constexpr detail::StockDocument kProduction{kProductionCompletePermission,     "kitchen_stock.production_complete",
                                            "kitchen_production",              "KitchenProduction",
                                            kEventProductionCompleted,         "production complete requested",
                                            "production complete completed"};

}  // namespace

// Keeps the caller's id if anything is left after trimming and otherwise draws a new one. A blank
// input gives a different id on each call, so a caller that needs the id in several places must
// store the result.
std::string Service::TrimOrNewID(std::string_view text) const {
  std::string id = Trimmed(text);
  return id.empty() ? ids_.NewID() : id;
}

// A blank warehouse id selects the restaurant's default warehouse; any other is looked up together
// with the restaurant id. A missing warehouse becomes an invalid operation, because the fault lies
// in the command, while other store errors pass through unchanged.
Result<std::string> Service::ResolveWarehouseID(const Context& ctx, std::string_view restaurant_id,
                                                std::string_view warehouse_id) {
  const std::string_view asked = TrimSpace(warehouse_id);
  auto found = asked.empty() ? repo_.inventory.GetDefaultWarehouseReference(ctx, restaurant_id)
                             : repo_.inventory.GetWarehouseReference(ctx, restaurant_id, asked);
  // Hands on the id from the reference and not the caller's text, so the payload and the result
  // carry the stored form.
  if (found) return found->id;
  if (found.error().Is(domain::ErrNotFound)) return Refuse(domain::ErrInvalidOperation, "kitchen warehouse required");
  return std::unexpected(found.error());
}

// Accepts an active item of any type except service. A failed lookup keeps its own error, so an
// unknown item is reported as the store reports it and not as an invalid operation, unlike an
// unknown warehouse.
Status Service::EnsureStockCatalogItem(const Context& ctx, std::string_view catalog_item_id) {
  auto item = repo_.catalog.GetCatalogItem(ctx, TrimSpace(catalog_item_id));
  if (!item) return std::unexpected(item.error());
  if (!item->active || item->type == catalog::kCatalogItemTypeService) {
    return Refuse(domain::ErrInvalidOperation, "stock event catalog item must be active stock-capable item");
  }
  return {};
}

// Runs the steps common to all stock documents. The payload step is called at most once, inside
// the transaction, and not at all for a repeated command or when the gate or the warehouse fails.
// Any error returned from the transaction body becomes the answer to the caller.
Result<StockCommandResult> Service::CaptureStockDocument(const Context& ctx, const detail::StockDocument& doc,
                                                         shared::CommandMeta meta, std::string_view warehouse_id,
                                                         const PayloadStep& payload) {
  shared::NormalizeDeviceMeta(meta);
  // Bad meta returns before the audit record is built, so such a call logs neither an attempt nor
  // an outcome here.
  if (auto valid = shared::ValidateWriteMeta(meta); !valid) return std::unexpected(valid.error());
  shared::Audit audit = detail::KitchenAudit(doc.audit_action, doc.data_object, "write", meta);
  shared::AuditAttempt(doc.attempt_message, {{"warehouse_id", MaskID(warehouse_id)}}, audit);

  // The transaction body returns only a status, so the answer leaves it through this variable.
  // Both successful ways out of the body fill it, which the final dereference relies on.
  std::optional<StockCommandResult> result;
  Status st = tx_.WithinTx(ctx, [&](const Context& tx_ctx) -> Status {
    // The gate runs inside the transaction and supplies the restaurant id, which is used for the
    // repeat lookup, the warehouse and the event alike. The command has no say in it.
    auto op = detail::RequireOperator(tx_ctx, repo_.staff, meta, doc.permission);
    if (!op) return std::unexpected(op.error());
    const std::string& restaurant_id = op->employee.restaurant_id;
    // Before anything of the body: a repeat is answered even when its body
    // would not pass today.
    auto replayed = ReplayedStockCommand(tx_ctx, repo_.outbox, meta.command_id, doc.event_type, restaurant_id);
    if (!replayed) return std::unexpected(replayed.error());
    // The lookup has three outcomes: an error, an empty optional for a new command, or the earlier
    // answer. In the last case the body ends with success and writes no second event.
    if (*replayed) {
      result = std::move(**replayed);
      return {};
    }
    auto warehouse = ResolveWarehouseID(tx_ctx, restaurant_id, warehouse_id);
    if (!warehouse) return std::unexpected(warehouse.error());
    // The step gets the transaction's context, so its catalog and recipe reads belong to the same
    // transaction as the outbox write.
    auto document = payload(tx_ctx, restaurant_id, *warehouse);
    if (!document) return std::unexpected(document.error());

    shared::OutboxWrite write;
    write.meta = meta;
    write.restaurant_id = restaurant_id;
    write.aggregate_type = std::string(doc.aggregate_type);
    // The document id doubles as the aggregate id. Only the payload is moved out of the document
    // below, so the id can still be read for the result.
    write.aggregate_id = document->id;
    write.event_type = std::string(doc.event_type);
    write.payload = std::move(document->payload);
    if (auto written = shared::WriteOutbox(tx_ctx, repo_.outbox, repo_.events, ids_, clock_, std::move(write));
        !written) {
      return written;
    }
    result = StockCommandResult{document->id, *warehouse, std::string(doc.event_type), false};
    return {};
  });
  // The result is filled before the transaction has finished. If finishing it fails, the result
  // must go, or the audit line would name a document that was not stored.
  if (!st) result.reset();

  if (result) audit.data_object_id = result->id;
  // Written for success, repeat and failure alike. After a failure the warehouse and event type
  // are empty and the error tells the rest.
  shared::AuditOutcome(doc.outcome_message,
                       {{"warehouse_id", MaskID(result ? result->warehouse_id : std::string())},
                        {"event_type", result ? result->event_type : std::string()}},
                       audit, detail::ErrorOf(st));
  if (!st) return std::unexpected(st.error());
  return std::move(*result);
}

// Checks the header first, then the lines in order, and stops at the first refusal. Since the
// event is written only after the whole payload is built, a bad third line of five leaves no
// partial receipt.
Result<StockCommandResult> Service::CaptureStockReceipt(const Context& ctx, CaptureStockReceiptCommand command) {
  auto payload = [&](const Context& c, const std::string& restaurant_id,
                     const std::string& warehouse_id) -> Result<DocumentPayload> {
    DocumentPayload doc;
    // Drawn once and kept, because the same id has to appear in the payload, as the aggregate id
    // and in the answer.
    doc.id = TrimOrNewID(command.receipt_id);
    // Either a supplier id or a supplier name is enough; only a receipt with neither is refused.
    if (IsBlank(command.supplier_counterparty_id) && IsBlank(command.supplier_name_snapshot)) {
      return Refuse(domain::ErrInvalidOperation, "receipt supplier is required");
    }
    if (!ValidBusinessDate(command.document_date) || !ValidBusinessDate(command.business_date_local) ||
        !command.received_at.Present()) {
      return Refuse(domain::ErrInvalidOperation,
                    "receipt document_date, business_date_local and received_at are required");
    }
    // Required even if the lines name their own currencies, since it is also written at the head
    // of the document.
    const std::string currency = Trimmed(command.currency);
    if (currency.empty()) return Refuse(domain::ErrInvalidOperation, "receipt currency is required");
    if (command.items.empty()) return Refuse(domain::ErrInvalidOperation, "receipt items are required");
    wire::Json items = wire::Json::array();
    for (const auto& line : command.items) {
      const std::string line_id = TrimOrNewID(line.line_id);
      if (IsBlank(line.catalog_item_id)) {
        return Refuse(domain::ErrInvalidOperation, "kitchen receipt line item required");
      }
      // The item is looked up before the quantity is checked, so a line with an unknown item and a
      // bad quantity is reported for the item.
      if (auto stock = EnsureStockCatalogItem(c, line.catalog_item_id); !stock) return std::unexpected(stock.error());
      if (!PositiveDecimal(line.quantity) || IsBlank(line.unit_code)) {
        return Refuse(domain::ErrInvalidOperation, "receipt line quantity and unit_code are required");
      }
      // A unit cost of 0 is allowed but a line total of 0 is not: cost 0 with total 500 passes,
      // cost 500 with total 0 is refused.
      if (line.unit_cost_minor < 0 || line.line_total_minor <= 0) {
        return Refuse(domain::ErrInvalidOperation, "kitchen receipt line total required");
      }
      // A line without a currency takes the receipt's: in a EUR receipt, a blank line currency is
      // written as EUR and a line with USD keeps USD.
      const std::string line_currency = IsBlank(line.currency) ? currency : Trimmed(line.currency);
      items.push_back(SortedObject({{"line_id", line_id},
                                    {"catalog_item_id", Trimmed(line.catalog_item_id)},
                                    {"catalog_suggestion_id", Trimmed(line.catalog_suggestion_id)},
                                    {"name_snapshot", Trimmed(line.name_snapshot)},
                                    {"quantity", Trimmed(line.quantity)},
                                    {"unit_code", Trimmed(line.unit_code)},
                                    {"unit_cost_minor", line.unit_cost_minor},
                                    {"line_total_minor", line.line_total_minor},
                                    {"currency", line_currency}}));
    }
    // Written under both supplier_id and supplier_counterparty_id, so the two keys cannot differ.
    // Both are empty when the receipt names its supplier only by name.
    const std::string supplier = Trimmed(command.supplier_counterparty_id);
    doc.payload = SortedObject({{"receipt_id", doc.id},
                                {"restaurant_id", restaurant_id},
                                {"warehouse_id", warehouse_id},
                                {"supplier_id", supplier},
                                {"supplier_counterparty_id", supplier},
                                {"supplier_name_snapshot", Trimmed(command.supplier_name_snapshot)},
                                {"document_number", Trimmed(command.document_number)},
                                {"document_date", Trimmed(command.document_date)},
                                {"received_at", command.received_at.ToJSON()},
                                {"business_date_local", Trimmed(command.business_date_local)},
                                {"currency", currency},
                                {"items", std::move(items)}});
    return doc;
  };
  // The lambda refers to the command rather than copying it. That holds because
  // CaptureStockDocument runs it before returning, so it must not be stored for later use.
  return CaptureStockDocument(ctx, kReceipt, command.meta, command.warehouse_id, payload);
}

// Follows the receipt's pattern without supplier, currency or amounts. The event carries the
// counted quantities alone, with no expected stock or difference, as there is no local stock to
// compare with.
Result<StockCommandResult> Service::CaptureInventoryCount(const Context& ctx, CaptureInventoryCountCommand command) {
  auto payload = [&](const Context& c, const std::string& restaurant_id,
                     const std::string& warehouse_id) -> Result<DocumentPayload> {
    DocumentPayload doc;
    doc.id = TrimOrNewID(command.count_id);
    if (!ValidBusinessDate(command.business_date_local) || !command.counted_at.Present()) {
      return Refuse(domain::ErrInvalidOperation, "inventory count business_date_local and counted_at are required");
    }
    if (command.items.empty()) return Refuse(domain::ErrInvalidOperation, "kitchen inventory count empty");
    wire::Json items = wire::Json::array();
    for (const auto& line : command.items) {
      // The line's own fields are checked before the catalog is read, so a malformed line costs no
      // lookup and is reported ahead of an unsuitable item.
      if (IsBlank(line.catalog_item_id) || !PositiveDecimal(line.counted_quantity) || IsBlank(line.unit_code)) {
        return Refuse(domain::ErrInvalidOperation,
                      "inventory count line catalog_item_id, counted_quantity and unit_code are required");
      }
      if (auto stock = EnsureStockCatalogItem(c, line.catalog_item_id); !stock) return std::unexpected(stock.error());
      items.push_back(SortedObject({{"line_id", TrimOrNewID(line.line_id)},
                                    {"catalog_item_id", Trimmed(line.catalog_item_id)},
                                    {"counted_quantity", Trimmed(line.counted_quantity)},
                                    {"unit_code", Trimmed(line.unit_code)}}));
    }
    doc.payload = SortedObject({{"count_id", doc.id},
                                {"restaurant_id", restaurant_id},
                                {"warehouse_id", warehouse_id},
                                {"counted_at", command.counted_at.ToJSON()},
                                {"business_date_local", Trimmed(command.business_date_local)},
                                {"items", std::move(items)}});
    return doc;
  };
  return CaptureStockDocument(ctx, kCount, command.meta, command.warehouse_id, payload);
}

// Like the count, but a reason is needed as well, and the items are checked after it. A write-off
// lacking both is therefore reported for the reason.
Result<StockCommandResult> Service::CaptureStockWriteOff(const Context& ctx, CaptureStockWriteOffCommand command) {
  auto payload = [&](const Context& c, const std::string& restaurant_id,
                     const std::string& warehouse_id) -> Result<DocumentPayload> {
    DocumentPayload doc;
    doc.id = TrimOrNewID(command.write_off_id);
    if (!ValidBusinessDate(command.business_date_local) || !command.written_off_at.Present()) {
      return Refuse(domain::ErrInvalidOperation, "write-off business_date_local and written_off_at are required");
    }
    // Free text or a code will do. Both keys are written either way, so the one not given appears
    // as an empty string.
    if (IsBlank(command.reason) && IsBlank(command.reason_code)) {
      return Refuse(domain::ErrInvalidOperation, "kitchen write-off reason required");
    }
    if (command.items.empty()) return Refuse(domain::ErrInvalidOperation, "write-off items are required");
    wire::Json items = wire::Json::array();
    for (const auto& line : command.items) {
      if (IsBlank(line.catalog_item_id) || !PositiveDecimal(line.quantity) || IsBlank(line.unit_code)) {
        return Refuse(domain::ErrInvalidOperation, "write-off line catalog_item_id, quantity and unit_code are required");
      }
      if (auto stock = EnsureStockCatalogItem(c, line.catalog_item_id); !stock) return std::unexpected(stock.error());
      items.push_back(SortedObject({{"line_id", TrimOrNewID(line.line_id)},
                                    {"catalog_item_id", Trimmed(line.catalog_item_id)},
                                    {"quantity", Trimmed(line.quantity)},
                                    {"unit_code", Trimmed(line.unit_code)}}));
    }
    doc.payload = SortedObject({{"write_off_id", doc.id},
                                {"restaurant_id", restaurant_id},
                                {"warehouse_id", warehouse_id},
                                {"written_off_at", command.written_off_at.ToJSON()},
                                {"business_date_local", Trimmed(command.business_date_local)},
                                {"reason_code", Trimmed(command.reason_code)},
                                {"reason", Trimmed(command.reason)},
                                {"items", std::move(items)}});
    return doc;
  };
  return CaptureStockDocument(ctx, kWriteOff, command.meta, command.warehouse_id, payload);
}

// Describes one produced item, so the payload has no list of lines. The catalog and the recipe are
// read only once the command's own fields have passed.
Result<StockCommandResult> Service::CompleteProduction(const Context& ctx, CompleteProductionCommand command) {
  auto payload = [&](const Context& c, const std::string& restaurant_id,
                     const std::string& warehouse_id) -> Result<DocumentPayload> {
    DocumentPayload doc;
    doc.id = TrimOrNewID(command.production_id);
    if (IsBlank(command.semi_finished_catalog_item_id) || !PositiveDecimal(command.quantity) ||
        IsBlank(command.unit_code)) {
      return Refuse(domain::ErrInvalidOperation,
                    "production semi_finished_catalog_item_id, quantity and unit_code are required");
    }
    if (!ValidBusinessDate(command.business_date_local) || !command.completed_at.Present()) {
      return Refuse(domain::ErrInvalidOperation, "production business_date_local and completed_at are required");
    }
    auto item = repo_.catalog.GetCatalogItem(c, TrimSpace(command.semi_finished_catalog_item_id));
    if (!item) return std::unexpected(item.error());
    // Stricter than EnsureStockCatalogItem, which would let through any active item that is not a
    // service: here the type must be semi-finished.
    if (item->type != catalog::kCatalogItemTypeSemiFinished || !item->active) {
      return Refuse(domain::ErrInvalidOperation, "production item must be active semi_finished catalog item");
    }
    // Only the existence of an active recipe matters. Its content is not used, and no recipe
    // version goes into the event.
    auto recipe = repo_.inventory.GetActiveRecipeVersionByCatalogItem(c, item->id);
    if (!recipe) {
      // A missing recipe is the command's fault and becomes an invalid operation; other errors
      // keep their kind, so a store failure is not mistaken for a missing recipe.
      if (recipe.error().Is(domain::ErrNotFound)) {
        return Refuse(domain::ErrInvalidOperation, "kitchen production recipe required");
      }
      return std::unexpected(recipe.error());
    }
    // The item id comes from the catalog record that was checked, while quantity and unit are the
    // caller's trimmed text.
    doc.payload = SortedObject({{"production_id", doc.id},
                                {"restaurant_id", restaurant_id},
                                {"warehouse_id", warehouse_id},
                                {"semi_finished_catalog_item_id", item->id},
                                {"quantity", Trimmed(command.quantity)},
                                {"unit_code", Trimmed(command.unit_code)},
                                {"completed_at", command.completed_at.ToJSON()},
                                {"business_date_local", Trimmed(command.business_date_local)}});
    return doc;
  };
  return CaptureStockDocument(ctx, kProduction, command.meta, command.warehouse_id, payload);
}

}  // namespace tarvos::pos::app::kitchen
