// Attribute construction from optional errors.
#include "tarvos/internal/platform/logging/attr.h"

namespace tarvos::platform::logging {

Attr::Attr(std::string k, const std::optional<::platform::Error>& error) : key(std::move(k)) {
  if (error) value = error->Text();
}

}  // namespace tarvos::platform::logging
