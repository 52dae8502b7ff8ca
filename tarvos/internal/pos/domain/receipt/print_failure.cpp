/*
 * Builds a print error holding the code both as its text and in a typed detail beside the reason.
 */
#include "tarvos/internal/pos/domain/receipt/print_failure.h"

#include <memory>

namespace tarvos::pos::domain::receipt {

::platform::Error NewPrintFailure(std::string_view code, std::string_view reason) {
  return ::platform::Error(std::string(code))
      .WithDetail(std::make_shared<PrintFailure>(std::string(code), std::string(reason)));
}

}  // namespace tarvos::pos::domain::receipt
