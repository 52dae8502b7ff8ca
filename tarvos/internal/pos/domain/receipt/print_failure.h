// The classified outcome of one failed print attempt: a code (the error's
// whole text) and a reason, which the print processing stores as the
// target's reason code, or the code when the reason is empty. Plain values.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace tarvos::pos::domain::receipt {

inline constexpr std::string_view kCodePrintRoutingInvalid = "PRINT_ROUTING_INVALID";
inline constexpr std::string_view kReasonPrinterNotFound = "PRINTER_NOT_FOUND";
inline constexpr std::string_view kReasonAdapterUnavailable = "ADAPTER_UNAVAILABLE";
inline constexpr std::string_view kReasonAdapterDeliveryFailed = "ADAPTER_DELIVERY_FAILED";

// The typed detail; read with Error::As<PrintFailure>().
struct PrintFailure final : ::platform::ErrorDetail {
  PrintFailure(std::string c, std::string r) : code(std::move(c)), reason(std::move(r)) {}
  std::string code;
  std::string reason;
};

// An error whose text is the code alone.
::platform::Error NewPrintFailure(std::string_view code, std::string_view reason);

}  // namespace tarvos::pos::domain::receipt
