// The physical binding of a USB printer to a device seen by the printer agent.
// Plain values.
#pragma once

#include <optional>
#include <string>

#include "platform/errors/error.h"
#include "platform/clock/rfc3339.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::receipt {

using TimePoint = ::platform::clock::TimePoint;

struct PrinterPhysicalBinding {
  std::string printer_id;
  // The printer agent's kind ("quillon").
  std::string adapter_kind;
  // The agent's reference of the device.
  std::string binding_ref;
  // "usb".
  std::string transport;
  std::optional<std::string> display_label;
  TimePoint bound_at = ::platform::clock::kZeroTime;
  std::optional<std::string> bound_by_employee_id;

  wire::Json ToJSON() const;
  static ::platform::Result<PrinterPhysicalBinding> FromJSON(const wire::Json& json);

  // Checked by the store before it writes a binding; the transport must be
  // exactly "usb".
  ::platform::Status ValidateForCreate() const;
};

}  // namespace tarvos::pos::domain::receipt
