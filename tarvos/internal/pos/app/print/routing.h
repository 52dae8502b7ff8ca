// Which route scope serves a document type: prechecks and kitchen slips go by
// section, checks and tickets by sales point, reports restaurant-wide. Pure.
#pragma once

#include <string_view>

#include "platform/errors/error.h"

namespace tarvos::pos::app::print {

// ErrInvalidOperation "unsupported print document_type <type>" for a type
// that no route scope serves.
::platform::Result<std::string_view> RouteScopeType(std::string_view document_type);

}  // namespace tarvos::pos::app::print
