/*
 * Runs the typed lookups behind a chain of FieldReader calls. Each typed reader gets its value
 * from Find, leaves its output alone when Find gives nothing, checks the JSON type and then
 * assigns. The first mismatch stays in error_, and from then on Find returns null, so the rest of
 * the chain falls through without effect and Done reports that one failure.
 */
#include "platform/agentlink/fields.h"

#include <limits>

namespace platform::agentlink::internal {

// Only the address of json is kept, so the value must outlive the reader.
FieldReader::FieldReader(const Json& json, std::string_view record) : json_(&json), record_(record) {
  if (!json.is_null() && !json.is_object()) error_ = Error(record_ + ": not a JSON object");
}

Status FieldReader::Done() const {
  if (error_) return Fail(*error_);
  return {};
}

const Json* FieldReader::Find(const char* key) {
  // A null record ends here too: it is no object, so its keys all count as absent.
  if (error_ || !json_->is_object()) return nullptr;
  auto it = json_->find(key);
  if (it == json_->end() || it->is_null()) return nullptr;
  return &*it;
}

FieldReader& FieldReader::Wrong(const char* key, std::string_view want) {
  if (!error_) error_ = Error(record_ + "." + key + ": not " + std::string(want));
  return *this;
}

namespace {

// The JSON library holds non-negative parsed integers as unsigned, so the upper bound is checked
// before the cast: 9223372036854775808 is refused, not wrapped to a negative. A number written as
// 5.0 is a float and is refused as well.
bool AsInt(const Json& value, int64_t& out) {
  if (value.is_number_unsigned()) {
    auto u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(u);
    return true;
  }
  if (!value.is_number_integer()) return false;
  out = value.get<int64_t>();
  return true;
}

}  // namespace

FieldReader& FieldReader::Text(const char* key, std::string& out) {
  const Json* value = Find(key);
  if (value == nullptr) return *this;
  if (!value->is_string()) return Wrong(key, "a text");
  out = value->get<std::string>();
  return *this;
}

FieldReader& FieldReader::Int(const char* key, int64_t& out) {
  const Json* value = Find(key);
  if (value == nullptr) return *this;
  if (!AsInt(*value, out)) return Wrong(key, "a 64-bit integer");
  return *this;
}

FieldReader& FieldReader::Bool(const char* key, bool& out) {
  const Json* value = Find(key);
  if (value == nullptr) return *this;
  if (!value->is_boolean()) return Wrong(key, "a boolean");
  out = value->get<bool>();
  return *this;
}

FieldReader& FieldReader::Texts(const char* key, std::vector<std::string>& out) {
  const Json* value = Find(key);
  if (value == nullptr) return *this;
  if (!value->is_array()) return Wrong(key, "a list of texts");
  // Collected aside so that a list such as ["a", 1] fails without touching out.
  std::vector<std::string> items;
  for (const Json& item : *value) {
    if (!item.is_string()) return Wrong(key, "a list of texts");
    items.push_back(item.get<std::string>());
  }
  out = std::move(items);
  return *this;
}

FieldReader& FieldReader::Ints(const char* key, std::vector<int64_t>& out) {
  const Json* value = Find(key);
  if (value == nullptr) return *this;
  if (!value->is_array()) return Wrong(key, "a list of integers");
  std::vector<int64_t> items;
  for (const Json& item : *value) {
    int64_t n = 0;
    if (!AsInt(item, n)) return Wrong(key, "a list of integers");
    items.push_back(n);
  }
  out = std::move(items);
  return *this;
}

}  // namespace platform::agentlink::internal
