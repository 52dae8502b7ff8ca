// Double-quoted text with backslash escapes, the "%q" form of error messages.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string Quote(std::string_view text);

}  // namespace platform
