// One attribute of a log record: a key and a small closed set of value kinds.
// Built implicitly from the usual types so call sites read
// logger.Info("msg", {{"count", 3}, {"error", err}}). Plain values.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/errors/error.h"

namespace tarvos::platform::logging {

// monostate: a value that holds nothing (an absent error); JSON null, and
// left out of text lines.
using Value = std::variant<std::monostate, std::string, int64_t, double, bool>;

struct Attr {
  Attr(std::string k, Value v) : key(std::move(k)), value(std::move(v)) {}
  Attr(std::string k, const char* v) : key(std::move(k)), value(std::string(v ? v : "")) {}
  Attr(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  Attr(std::string k, std::string_view v) : key(std::move(k)), value(std::string(v)) {}
  Attr(std::string k, bool v) : key(std::move(k)), value(v) {}
  // Unsigned values above the int64 range wrap; nothing logs such values.
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Attr(std::string k, I v) : key(std::move(k)), value(static_cast<int64_t>(v)) {}
  template <std::floating_point F>
  Attr(std::string k, F v) : key(std::move(k)), value(static_cast<double>(v)) {}
  Attr(std::string k, const ::platform::Error& error) : key(std::move(k)), value(error.Text()) {}
  Attr(std::string k, const std::optional<::platform::Error>& error);

  std::string key;
  Value value;
};

}  // namespace tarvos::platform::logging
