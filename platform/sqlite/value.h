// Statement arguments and scan targets for the SQLite handle. Arguments bind to
// "?" placeholders in order; absent optionals bind as NULL, booleans as 1/0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace platform::sqlite {

using Value = std::variant<std::nullptr_t, int64_t, double, std::string>;

class Arg {
 public:
  Arg(std::nullptr_t) : value_(nullptr) {}                                    // NOLINT
  Arg(std::nullopt_t) : value_(nullptr) {}                                    // NOLINT
  Arg(const char* text) : value_(std::string(text)) {}                        // NOLINT
  Arg(std::string_view text) : value_(std::string(text)) {}                   // NOLINT
  Arg(std::string text) : value_(std::move(text)) {}                          // NOLINT
  Arg(bool flag) : value_(int64_t{flag ? 1 : 0}) {}                           // NOLINT
  Arg(double number) : value_(number) {}                                      // NOLINT
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  Arg(T number) : value_(static_cast<int64_t>(number)) {}                     // NOLINT
  template <class T>
  Arg(const std::optional<T>& maybe) : value_(nullptr) {                      // NOLINT
    if (maybe) value_ = Arg(*maybe).value_;
  }

  const Value& value() const { return value_; }

 private:
  Value value_;
};

}  // namespace platform::sqlite
