// JSON wire forms of the domain records. Records write their keys in declared
// order (ordered objects), leave optional fields out when empty, and decode
// strictly: a key the record does not declare is an ErrInvalidOperation.
// Marshal writes compact text with the HTML-safe escapes ("<", ">", "&",
// U+2028, U+2029 as \u escapes) and never fails on invalid UTF-8 (replaced),
// so envelopes and snapshots compare byte for byte. Pure; thread-safe.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/errors/error.h"
#include "platform/clock/rfc3339.h"

namespace tarvos::pos::domain::wire {

using Json = nlohmann::ordered_json;
using TimePoint = ::platform::clock::TimePoint;
using ::platform::Error;
using ::platform::Result;
using ::platform::Status;

// A JSON value kept as it came (payloads, snapshots); "null" when unset.
struct RawJSON {
  std::string text;
  bool operator==(const RawJSON&) const = default;
};

std::string Marshal(const Json& value);
// The same text with nested levels indented by `indent` spaces (no final
// line feed), for files people read.
std::string MarshalIndent(const Json& value, int indent);
// Parses one JSON document; a syntax error wraps ErrInvalidOperation.
Result<Json> Parse(std::string_view text);
// Whether Parse would take text, with its error, building no value: for
// stored JSON that goes on as it is.
Status CheckJSON(std::string_view text);

// --- writing ---

Json TimeJSON(TimePoint t);
Json RawToJSON(const RawJSON& raw);  // unparsable text becomes null
// A whole number is written without a fraction ("3", not "3.0").
Json FloatJSON(double value);

template <class T>
concept HasToJSON = requires(const T& t) {
  { t.ToJSON() } -> std::convertible_to<Json>;
};

template <class T>
Json ToJSONValue(const T& value) {
  if constexpr (HasToJSON<T>) {
    return value.ToJSON();
  } else if constexpr (std::is_same_v<T, Json>) {
    // A JSON value is already written; iterating it would recurse for ever.
    return value;
  } else if constexpr (std::is_same_v<T, TimePoint>) {
    return TimeJSON(value);
  } else if constexpr (std::is_same_v<T, RawJSON>) {
    return RawToJSON(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return FloatJSON(static_cast<double>(value));
  } else if constexpr (requires { value.begin(); } && !std::is_convertible_v<T, std::string_view>) {
    Json array = Json::array();
    for (const auto& item : value) array.push_back(ToJSONValue(item));
    return array;
  } else {
    return Json(value);
  }
}

// An empty object with room for its members: the ordered object copies every
// member it holds, with all they hold, each time it grows.
Json ObjectOf(size_t members);

// key: value, always written.
template <class T>
void Put(Json& object, std::string_view key, const T& value) {
  object[std::string(key)] = ToJSONValue(value);
}
// Written only when present.
template <class T>
void PutOptional(Json& object, std::string_view key, const std::optional<T>& value) {
  if (value) Put(object, key, *value);
}
// Written only when not the empty text / zero / false / empty list.
template <class T>
void PutOmitEmpty(Json& object, std::string_view key, const T& value) {
  if constexpr (std::is_same_v<T, RawJSON>) {
    if (value.text.empty()) return;
  } else if constexpr (requires { value.empty(); }) {
    if (value.empty()) return;
  } else {
    if (value == T{}) return;
  }
  Put(object, key, value);
}

// --- strict reading ---

// While one lives on a thread, every Reader there drops undeclared keys
// instead of failing on them, at every level of the record; a declared key
// of the wrong kind still fails. For bodies of peers that may add keys
// (DecodeKnownKeys); nests.
class UnknownKeysDropped {
 public:
  UnknownKeysDropped();
  ~UnknownKeysDropped();
  UnknownKeysDropped(const UnknownKeysDropped&) = delete;
  UnknownKeysDropped& operator=(const UnknownKeysDropped&) = delete;
  static bool Active();
};

// Reads one object field by field. Absent keys and nulls leave the target at
// its zero value (optionals stay empty); a wrong kind or an undeclared key
// fails. The first failure wins; Finish() reports it.
class Reader {
 public:
  Reader(const Json& value, std::string_view record);

  template <class T>
  Reader& Field(std::string_view key, T& out) {
    const Json* found = Take(key);
    if (found != nullptr && !found->is_null() && !err_) Decode(*found, out, key);
    return *this;
  }

  Status Finish();

 private:
  const Json* Take(std::string_view key);
  void Fail(std::string text);
  bool Check(bool ok, std::string_view key, std::string_view want);

  void Decode(const Json& j, std::string& out, std::string_view key);
  void Decode(const Json& j, bool& out, std::string_view key);
  void Decode(const Json& j, int64_t& out, std::string_view key);
  void Decode(const Json& j, int& out, std::string_view key);
  void Decode(const Json& j, double& out, std::string_view key);
  void Decode(const Json& j, TimePoint& out, std::string_view key);
  void Decode(const Json& j, RawJSON& out, std::string_view key);
  void Decode(const Json& j, Json& out, std::string_view key);
  template <class T>
  void Decode(const Json& j, std::optional<T>& out, std::string_view key) {
    T inner{};
    Decode(j, inner, key);
    if (!err_) out = std::move(inner);
  }
  template <class T>
  void Decode(const Json& j, std::vector<T>& out, std::string_view key) {
    if (!Check(j.is_array(), key, "array")) return;
    out.clear();
    for (const auto& item : j) {
      T inner{};
      if (!item.is_null()) Decode(item, inner, key);
      if (err_) return;
      out.push_back(std::move(inner));
    }
  }
  template <class T>
    requires requires(const Json& j) { T::FromJSON(j); }
  void Decode(const Json& j, T& out, std::string_view) {
    auto decoded = T::FromJSON(j);
    if (!decoded) {
      err_ = decoded.error();
      return;
    }
    out = std::move(*decoded);
  }

  const Json& value_;
  std::string record_;
  std::set<std::string, std::less<>> seen_;
  std::optional<Error> err_;
};

// Decodes text strictly into T (T::FromJSON).
template <class T>
Result<T> Unmarshal(std::string_view text) {
  auto parsed = Parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  return T::FromJSON(*parsed);
}

// Decodes what it can and never fails: every key that decodes on its own is
// kept, an undeclared key or a value of the wrong kind is dropped, and a
// value that is not an object gives the empty record. For bodies that are
// optional (the identity then comes from the headers).
template <class T>
T DecodeLenient(const Json& j) {
  if (!j.is_object()) return T{};
  Json accepted = Json::object();
  for (const auto& [key, value] : j.items()) {
    Json single = Json::object();
    single[key] = value;
    if (T::FromJSON(single)) accepted[key] = value;
  }
  auto decoded = T::FromJSON(accepted);
  return decoded ? std::move(*decoded) : T{};
}

}  // namespace tarvos::pos::domain::wire
