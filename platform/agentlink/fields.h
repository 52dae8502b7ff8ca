// Reading and writing payload records field by field, the way the link's
// peers do: unknown keys are ignored, absent or null keys leave the zero
// value, a value of the wrong type fails the record. Internal to agentlink.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/agentlink/envelope.h"

namespace platform::agentlink::internal {

class FieldReader {
 public:
  // A null value reads as an empty record; anything but an object fails.
  FieldReader(const Json& json, std::string_view record);

  FieldReader& Text(const char* key, std::string& out);
  FieldReader& Int(const char* key, int64_t& out);
  FieldReader& Bool(const char* key, bool& out);
  FieldReader& Texts(const char* key, std::vector<std::string>& out);
  FieldReader& Ints(const char* key, std::vector<int64_t>& out);
  template <class Record>
  FieldReader& Records(const char* key, std::vector<Record>& out) {
    const Json* value = Find(key);
    if (value == nullptr) return *this;
    if (!value->is_array()) return Wrong(key, "a list");
    for (const Json& item : *value) {
      auto record = Record::FromJSON(item);
      if (!record) {
        if (!error_) error_ = Error::Wrap(record.error(), record_ + "." + key + ": ");
        return *this;
      }
      out.push_back(std::move(*record));
    }
    return *this;
  }

  // One overload per member type, for the record tables below.
  FieldReader& Read(const char* key, std::string& out) { return Text(key, out); }
  FieldReader& Read(const char* key, int64_t& out) { return Int(key, out); }
  FieldReader& Read(const char* key, bool& out) { return Bool(key, out); }
  FieldReader& Read(const char* key, std::vector<std::string>& out) { return Texts(key, out); }
  FieldReader& Read(const char* key, std::vector<int64_t>& out) { return Ints(key, out); }
  template <class Record>
  FieldReader& Read(const char* key, std::vector<Record>& out) {
    return Records(key, out);
  }

  // The first failure, if any.
  Status Done() const;

 private:
  const Json* Find(const char* key);
  FieldReader& Wrong(const char* key, std::string_view want);

  const Json* json_;
  std::string record_;
  std::optional<Error> error_;
};

// Omission when empty, as the records mark it.
inline void PutText(OrderedJson& out, const char* key, const std::string& value, bool omit_empty = false) {
  if (!omit_empty || !value.empty()) out[key] = value;
}
inline void PutInt(OrderedJson& out, const char* key, int64_t value, bool omit_zero = false) {
  if (!omit_zero || value != 0) out[key] = value;
}
template <class T>
void PutList(OrderedJson& out, const char* key, const std::vector<T>& values, bool omit_empty = false) {
  if (omit_empty && values.empty()) return;
  OrderedJson list = OrderedJson::array();
  for (const T& value : values) {
    if constexpr (requires { value.ToJSON(); }) {
      list.push_back(value.ToJSON());
    } else {
      list.push_back(value);
    }
  }
  out[key] = std::move(list);
}

inline void Put(OrderedJson& out, const char* key, const std::string& value, bool omit) {
  PutText(out, key, value, omit);
}
inline void Put(OrderedJson& out, const char* key, int64_t value, bool omit) { PutInt(out, key, value, omit); }
inline void Put(OrderedJson& out, const char* key, bool value, bool) { out[key] = value; }
template <class T>
void Put(OrderedJson& out, const char* key, const std::vector<T>& values, bool omit) {
  PutList(out, key, values, omit);
}

// One member of a record under its key; `omit` leaves it out when empty or 0.
template <class Record, class T>
struct Field {
  const char* key;
  T Record::*member;
  bool omit = false;
};

// A record's fields, in the order they are written and read.
template <class Record, class... T>
constexpr std::tuple<Field<Record, T>...> Fields(Field<Record, T>... fields) {
  return {fields...};
}

template <class Record, class Table>
OrderedJson Write(const Record& record, const Table& fields) {
  OrderedJson out = OrderedJson::object();
  std::apply([&](const auto&... f) { (Put(out, f.key, record.*f.member, f.omit), ...); }, fields);
  return out;
}

template <class Record, class Table>
Result<Record> Read(const Json& json, std::string_view name, const Table& fields) {
  Record record;
  FieldReader reader(json, name);
  std::apply([&](const auto&... f) { (reader.Read(f.key, record.*f.member), ...); }, fields);
  if (auto st = reader.Done(); !st) return Fail(st.error());
  return record;
}

}  // namespace platform::agentlink::internal
