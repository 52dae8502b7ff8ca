// The commands of the kitchen's stock documents and the recipe read. Each
// embeds the operator's CommandMeta; its keys sit in the command's own JSON
// object. Quantities stay decimal texts, money is minor units.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::kitchen {

namespace wire = ::tarvos::pos::domain::wire;

// A time of a document as the request wrote it: the instant and the offset
// it was given in, which the event keeps.
struct DocumentTime {
  wire::TimePoint at = ::platform::clock::kZeroTime;
  std::chrono::seconds utc_offset{0};

  // Absent from the body, or exactly the zero time.
  bool Present() const { return at != ::platform::clock::kZeroTime; }
  // RFC 3339 in the request's offset ("Z" for none), up to nine fraction
  // digits with trailing zeros dropped.
  wire::Json ToJSON() const;
  static ::platform::Result<DocumentTime> FromJSON(const wire::Json& j);
};

struct StockReceiptLineCommand {
  std::string line_id;
  std::string catalog_item_id;
  std::string catalog_suggestion_id;
  std::string name_snapshot;
  std::string quantity;
  std::string unit_code;
  int64_t unit_cost_minor = 0;
  int64_t line_total_minor = 0;
  std::string currency;  // blank: the document's

  wire::Json ToJSON() const;
  static ::platform::Result<StockReceiptLineCommand> FromJSON(const wire::Json& j);
};

struct CaptureStockReceiptCommand {
  shared::CommandMeta meta;
  std::string receipt_id;    // blank: a new id
  std::string warehouse_id;  // blank: the restaurant's default warehouse
  std::string supplier_counterparty_id;
  std::string supplier_name_snapshot;
  std::string document_number;
  std::string document_date;
  DocumentTime received_at;
  std::string business_date_local;
  std::string currency;
  std::vector<StockReceiptLineCommand> items;

  wire::Json ToJSON() const;
  static ::platform::Result<CaptureStockReceiptCommand> FromJSON(const wire::Json& j);
};

struct InventoryCountLineCommand {
  std::string line_id;
  std::string catalog_item_id;
  std::string counted_quantity;
  std::string unit_code;

  wire::Json ToJSON() const;
  static ::platform::Result<InventoryCountLineCommand> FromJSON(const wire::Json& j);
};

struct CaptureInventoryCountCommand {
  shared::CommandMeta meta;
  std::string count_id;
  std::string warehouse_id;
  DocumentTime counted_at;
  std::string business_date_local;
  std::vector<InventoryCountLineCommand> items;

  wire::Json ToJSON() const;
  static ::platform::Result<CaptureInventoryCountCommand> FromJSON(const wire::Json& j);
};

struct StockWriteOffLineCommand {
  std::string line_id;
  std::string catalog_item_id;
  std::string quantity;
  std::string unit_code;

  wire::Json ToJSON() const;
  static ::platform::Result<StockWriteOffLineCommand> FromJSON(const wire::Json& j);
};

struct CaptureStockWriteOffCommand {
  shared::CommandMeta meta;
  std::string write_off_id;
  std::string warehouse_id;
  DocumentTime written_off_at;
  std::string business_date_local;
  std::string reason_code;
  std::string reason;
  std::vector<StockWriteOffLineCommand> items;

  wire::Json ToJSON() const;
  static ::platform::Result<CaptureStockWriteOffCommand> FromJSON(const wire::Json& j);
};

struct CompleteProductionCommand {
  shared::CommandMeta meta;
  std::string production_id;
  std::string warehouse_id;
  std::string semi_finished_catalog_item_id;
  std::string quantity;
  std::string unit_code;
  DocumentTime completed_at;
  std::string business_date_local;

  wire::Json ToJSON() const;
  static ::platform::Result<CompleteProductionCommand> FromJSON(const wire::Json& j);
};

struct GetRecipeCommand {
  shared::CommandMeta meta;
  std::string catalog_item_id;  // the route's path value
};

}  // namespace tarvos::pos::app::kitchen
