/*
 * Derives new Error values from existing ones by changing a copy, so the original stays as it was.
 */
#include "platform/errors/error.h"

#include <algorithm>

namespace platform {

Error Error::Of(const Sentinel& sentinel, std::string_view detail) {
  Error error(sentinel);
  error.text_.append(": ").append(detail);
  return error;
}

Error Error::Wrap(const Error& cause, std::string_view prefix, std::string_view suffix) {
  Error error(cause);
  error.text_ = std::string(prefix) + cause.text_ + std::string(suffix);
  return error;
}

bool Error::Is(const Sentinel& sentinel) const {
  // Compares addresses, so sentinels with equal text stay distinct; an Error built from text alone
  // matches none.
  return std::ranges::find(kinds_, &sentinel) != kinds_.end();
}

Error Error::WithDetail(std::shared_ptr<const ErrorDetail> detail) const {
  Error error(*this);
  error.detail_ = std::move(detail);
  return error;
}

}  // namespace platform
