// The eight sentinels that classify every domain failure. A service returns one
// wrapped with a detail ("<sentinel>: <detail>"); callers test the kind with
// Error::Is, never the text. The HTTP layer maps each kind to a status once.
#pragma once

#include <expected>
#include <string_view>

#include "platform/errors/error.h"

namespace tarvos::pos::domain {

inline constexpr ::platform::Sentinel ErrInvalidOperation{"invalid domain operation"};
inline constexpr ::platform::Sentinel ErrNotFound{"not found"};
inline constexpr ::platform::Sentinel ErrInvariantViolation{"domain invariant violation"};
inline constexpr ::platform::Sentinel ErrForbidden{"forbidden"};
inline constexpr ::platform::Sentinel ErrTooManyRequests{"too many requests"};
inline constexpr ::platform::Sentinel ErrDuplicateResource{"duplicate resource"};
inline constexpr ::platform::Sentinel ErrDuplicateCommand{"duplicate command"};
inline constexpr ::platform::Sentinel ErrSaleUnavailable{"sale unavailable"};

// "<sentinel>: <detail>".
inline ::platform::Error Errorf(const ::platform::Sentinel& kind, std::string_view detail) {
  return ::platform::Error::Of(kind, detail);
}

// The refusal as an error value, for `return Refuse(ErrForbidden, "…");`.
inline std::unexpected<::platform::Error> Refuse(const ::platform::Sentinel& kind, std::string_view detail) {
  return std::unexpected(Errorf(kind, detail));
}

}  // namespace tarvos::pos::domain
