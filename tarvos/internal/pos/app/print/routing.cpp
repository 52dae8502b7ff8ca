/*
 * Maps a print document type to the kind of scope its routes are looked up by, using a fixed table
 * that is searched from the top.
 */
#include "tarvos/internal/pos/app/print/routing.h"

#include <array>
#include <string>
#include <utility>

#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/receipt/kinds.h"

namespace tarvos::pos::app::print {

namespace receipt = ::tarvos::pos::domain::receipt;

::platform::Result<std::string_view> RouteScopeType(std::string_view document_type) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kScopes = {{
      {receipt::kDocumentPrecheck, receipt::kRouteScopeSection},
      {receipt::kDocumentCheckNonfiscal, receipt::kRouteScopeSalesPoint},
      {receipt::kDocumentTicket, receipt::kRouteScopeSalesPoint},
      {receipt::kDocumentReport, receipt::kRouteScopeRestaurant},
      // Routed, but the store refuses a job of this type.
      {receipt::kDocumentKitchenService, receipt::kRouteScopeSection},
  }};
  // The comparison is exact, so a type with padding or different case ends in the error below. The
  // returned view points at constant text and stays valid after the call.
  for (const auto& [type, scope] : kScopes) {
    if (type == document_type) return scope;
  }
  return std::unexpected(::tarvos::pos::domain::Errorf(
      ::tarvos::pos::domain::ErrInvalidOperation, "unsupported print document_type " + std::string(document_type)));
}

}  // namespace tarvos::pos::app::print
