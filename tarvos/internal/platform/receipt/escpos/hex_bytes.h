// Test helper: bytes written as hex pairs with optional spaces ("1b 40").
#pragma once

#include <string>
#include <string_view>

namespace tarvos::platform::receipt::escpos::test_bytes {

inline std::string H(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

}  // namespace tarvos::platform::receipt::escpos::test_bytes
