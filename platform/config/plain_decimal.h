// Formats a double as its shortest round-trip decimal text without an
// exponent: 3.0 -> "3", 2.5 -> "2.5", 1e21 -> "1000000000000000000000".
// Used for JSON numbers in configuration files. Pure function.
#pragma once

#include <string>

namespace platform::config {

std::string PlainDecimal(double value);

}  // namespace platform::config
