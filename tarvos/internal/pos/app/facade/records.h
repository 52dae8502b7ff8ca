// Answers the facade builds itself, beside the ones of the services.
#pragma once

#include <cstdint>
#include <string>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::app::facade {

namespace wire = ::tarvos::pos::domain::wire;

// What a terminal reads before anyone logs in.
struct StartupStatus {
  bool paired = false;
  std::string node_device_id;
  std::string restaurant_id;
  std::string edge_version;
  std::string cloud_version;
  bool sales_point_ready = false;
  bool employees_ready = false;

  wire::Json ToJSON() const;
};

// The restaurant's currency as master data synced it, for money display.
struct EffectiveCurrencyProfile {
  std::string alpha_code;
  std::string symbol;
  int64_t minor_unit_digits = 0;
  std::string locale;        // left out when empty
  std::string display_name;  // left out when empty

  wire::Json ToJSON() const;
};

struct WaiterContext {
  std::string restaurant_id;
  std::string employee_id;

  wire::Json ToJSON() const;
};

// A counter sale paid in one step: the order's active precheck (issued
// unprinted when there is none) is paid at once.
struct CounterPaymentCommand {
  ::tarvos::pos::app::shared::CommandMeta meta;
  std::string order_id;  // the route puts its path id here
  std::string method;
  int64_t amount = 0;  // minor units
  std::string currency;
  std::string provider_name;            // left out when empty
  std::string provider_transaction_id;  // left out when empty
  std::string provider_reference;       // left out when empty
  std::string fingerprint_hash;         // left out when empty

  wire::Json ToJSON() const;
  static ::platform::Result<CounterPaymentCommand> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::app::facade
