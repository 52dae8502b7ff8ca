/*
 * Turns parsed JSON into Value trees and reads them back as text, as a truth value or as a signed
 * integer. Convert recurses through arrays and objects. Stringify and Truthy visit the variant
 * with function objects that hold one overload per alternative, and the printer calls Stringify
 * again for nested items.
 */
#include "tarvos/internal/platform/receipt/engine/value.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/text/text.h"

namespace tarvos::platform::receipt::engine {
namespace {

::platform::Result<Value> Convert(const nlohmann::json& json, int depth) {
  // The root has depth 0, so depth 32 is still accepted and 33 fails. This also bounds the
  // recursion here and, for values built from JSON, in Stringify.
  if (depth > kMaxJSONDepth) return ::platform::Fail(fmt::format("data nested deeper than {}", kMaxJSONDepth));
  switch (json.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return Value{};
    case nlohmann::json::value_t::boolean:
      return Value{json.get<bool>()};
    case nlohmann::json::value_t::number_integer:
      return Value{json.get<int64_t>()};
    // The JSON parser stores integers without a minus sign as unsigned, so 1500 arrives here and
    // -42 in the signed case. Code that reads integers has to handle both alternatives.
    case nlohmann::json::value_t::number_unsigned:
      return Value{json.get<uint64_t>()};
    case nlohmann::json::value_t::number_float:
      return Value{json.get<double>()};
    case nlohmann::json::value_t::string:
      return Value{json.get_ref<const std::string&>()};
    case nlohmann::json::value_t::array: {
      List list;
      list.reserve(json.size());
      for (const auto& item : json) {
        auto v = Convert(item, depth + 1);
        // The first error is passed up unchanged and the partly built list is dropped.
        if (!v) return v;
        list.push_back(std::move(*v));
      }
      return Value{std::move(list)};
    }
    case nlohmann::json::value_t::object: {
      Scope scope;
      for (const auto& [key, item] : json.items()) {
        auto v = Convert(item, depth + 1);
        if (!v) return v;
        scope.emplace(key, std::move(*v));
      }
      return Value{std::move(scope)};
    }
    case nlohmann::json::value_t::binary:
      break;
  }
  return ::platform::Fail("unsupported data value");
}

std::string Float(double v) {
  if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf");
  // Plain notation of the largest double is 309 digits.
  char buf[400];
  // Without a precision to_chars writes the shortest digits that read back the same: 0.1 stays
  // "0.1" and 3.0 becomes "3". It adds no terminator, so the string is built up to the end
  // pointer.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc{}) return fmt::format("{}", v);
  return std::string(buf, end);
}

struct Printer {
  std::string operator()(std::nullptr_t) const { return {}; }
  std::string operator()(bool v) const { return v ? "true" : "false"; }
  std::string operator()(int64_t v) const { return fmt::format("{}", v); }
  std::string operator()(uint64_t v) const { return fmt::format("{}", v); }
  std::string operator()(double v) const { return Float(v); }
  std::string operator()(const std::string& v) const { return v; }
  std::string operator()(const List& v) const {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ' ';
      out += Stringify(v[i]);
    }
    return out + "]";
  }
  // The map is ordered by key, so the text does not depend on the order in the JSON. Nested texts
  // are not quoted: {"k": 1} prints as "map[k:1]".
  std::string operator()(const Scope& v) const {
    std::string out = "map[";
    bool first = true;
    for (const auto& [key, item] : v) {
      if (!first) out += ' ';
      first = false;
      out += key + ":" + Stringify(item);
    }
    return out + "]";
  }
};

struct Truth {
  bool operator()(std::nullptr_t) const { return false; }
  bool operator()(bool v) const { return v; }
  bool operator()(int64_t v) const { return v != 0; }
  bool operator()(uint64_t v) const { return v != 0; }
  // NaN compares unequal to zero and therefore counts as true.
  bool operator()(double v) const { return v != 0; }
  // The content is not interpreted: "0" and "false" are true, blanks alone are false.
  bool operator()(const std::string& v) const { return !::platform::text::TrimUnicodeSpace(v).empty(); }
  bool operator()(const List& v) const { return !v.empty(); }
  bool operator()(const Scope& v) const { return !v.empty(); }
};

}  // namespace

::platform::Result<Value> FromJSON(const nlohmann::json& json) { return Convert(json, 0); }

std::string Stringify(const Value& value) { return std::visit(Printer{}, value); }

bool Truthy(const Value& value) { return std::visit(Truth{}, value); }

// 1500.0 gives 1500, while 1500.5, infinities and NaN give nothing. Booleans and numeric text such
// as "1500" are not converted.
std::optional<int64_t> AsInt64(const Value& value) {
  if (auto* v = std::get_if<int64_t>(&value)) return *v;
  if (auto* v = std::get_if<uint64_t>(&value)) {
    if (*v <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(*v);
    return std::nullopt;
  }
  if (auto* v = std::get_if<double>(&value)) {
    // [-2^63, 2^63) is exactly the range that converts without overflow.
    if (!std::isfinite(*v) || std::trunc(*v) != *v || *v < -9223372036854775808.0 || *v >= 9223372036854775808.0) {
      return std::nullopt;
    }
    return static_cast<int64_t>(*v);
  }
  return std::nullopt;
}

}  // namespace tarvos::platform::receipt::engine
