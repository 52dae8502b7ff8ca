// The wire forms of the money-back commands: a whole check cancelled or
// refunded, one payment refunded, and an order whose check never printed
// cancelled by a manager's PIN. The command metadata sits in the same JSON
// object. Pure values; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::check {

namespace wire = ::tarvos::pos::domain::wire;

// One part of a check to give back. Operator commands accept none yet: the
// whole check is their only item.
struct FinancialOperationItemCommand {
  std::string scope;  // blank: "whole_check"
  std::string order_line_id;
  std::string payment_id;
  int64_t quantity = 0;  // 0: none
  int64_t amount = 0;    // minor units
  std::string currency;  // blank: the check's
  int64_t tax_amount = 0;
  wire::RawJSON snapshot;  // given: used as the item's snapshot unchanged

  wire::Json ToJSON() const;
  static ::platform::Result<FinancialOperationItemCommand> FromJSON(const wire::Json& j);
};

// The cancellation and the refund of a check take the same fields.
struct RecordFinancialOperationCommand {
  shared::CommandMeta meta;
  std::string check_id;  // the route puts its path id here
  std::string operation_kind;         // "full", "partial" or blank
  std::string inventory_disposition;  // blank: "no_stock_effect"
  std::string reason;
  std::string approved_by_employee_id;  // blank: the operator
  std::vector<FinancialOperationItemCommand> items;

  wire::Json ToJSON() const;
  static ::platform::Result<RecordFinancialOperationCommand> FromJSON(const wire::Json& j);
};
using RecordCheckCancellationCommand = RecordFinancialOperationCommand;
using RecordCheckRefundCommand = RecordFinancialOperationCommand;

struct RefundPaymentCommand {
  shared::CommandMeta meta;
  std::string payment_id;  // the route puts its path id here
  std::string reason;      // blank: "legacy_payment_refund"

  wire::Json ToJSON() const;
  static ::platform::Result<RefundPaymentCommand> FromJSON(const wire::Json& j);
};

struct CancelUnconfirmedOrderCommand {
  shared::CommandMeta meta;
  std::string order_id;  // the route puts its path id here
  std::string manager_pin;  // compared as sent
  std::string reason;
  // The connection's peer address, stamped by the HTTP layer and never read
  // from the body: wrong manager PINs are counted by it.
  std::string peer_address;

  // Decode only: the PIN is never written back out.
  static ::platform::Result<CancelUnconfirmedOrderCommand> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::app::check
