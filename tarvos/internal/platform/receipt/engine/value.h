// The values a template binds: null, booleans, integers, floats, texts, lists
// and nested scopes (maps from keys to values). Plain values; pure functions.
#pragma once

#include <cstdint>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/errors/error.h"

namespace tarvos::platform::receipt::engine {

struct Value;
using List = std::vector<Value>;
using Scope = std::map<std::string, Value, std::less<>>;

using ValueKind = std::variant<std::nullptr_t, bool, int64_t, uint64_t, double, std::string, List, Scope>;

struct Value : ValueKind {
  using ValueKind::ValueKind;
  using ValueKind::operator=;
  Value() : ValueKind(nullptr) {}
  Value(int v) : ValueKind(int64_t{v}) {}  // NOLINT: literals bind as 64-bit integers
  Value(const char* v) : ValueKind(std::string(v)) {}  // NOLINT
  Value(std::string_view v) : ValueKind(std::string(v)) {}  // NOLINT
  template <class T>
  Value(const std::optional<T>& v) : ValueKind(nullptr) {  // NOLINT: absent is null
    if (v) *this = Value(*v);
  }
};

// Nesting of a JSON data value beyond this is refused before anything is built.
inline constexpr int kMaxJSONDepth = 32;

// A JSON document as a value: objects become scopes, arrays lists.
::platform::Result<Value> FromJSON(const nlohmann::json& json);

// How a value prints in a placeholder: null empty, booleans "true"/"false",
// floats as the shortest plain decimal that reads back the same.
std::string Stringify(const Value& value);
// Null, false, zero, blank text and empty collections are false.
bool Truthy(const Value& value);
// The value as signed 64-bit minor units: integers that fit, whole floats.
std::optional<int64_t> AsInt64(const Value& value);

}  // namespace tarvos::platform::receipt::engine
