// JSON helpers shared by the storage records: lists that tell "never filled"
// (null) from "filled with nothing" ([]), and a decoder that skips unknown keys
// for the records read back from archive files. Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::storage {

// Written as null when never filled, as a (possibly empty) array otherwise.
template <class T>
void PutNullable(wire::Json& object, std::string_view key, const std::optional<std::vector<T>>& list) {
  if (list) {
    wire::Put(object, key, *list);
  } else {
    object[std::string(key)] = nullptr;
  }
}

// Stands in for wire::Reader to learn which keys a record reads.
class KeyCollector {
 public:
  template <class T>
  KeyCollector& Field(std::string_view key, T&) {
    keys_.emplace_back(key);
    return *this;
  }
  const std::vector<std::string>& keys() const { return keys_; }

 private:
  std::vector<std::string> keys_;
};

// Decodes like wire::Reader, except that keys the record does not declare are
// ignored: an archive stays readable by a node that knows fewer keys than the
// one that wrote it. `fields(reader, record)` names the keys once, for both
// passes.
template <class T, class Fields>
::platform::Result<T> DecodeKnownKeys(const wire::Json& j, std::string_view record, Fields fields) {
  KeyCollector collector;
  T scratch{};
  fields(collector, scratch);
  wire::Json known = j;
  if (j.is_object()) {
    known = wire::Json::object();
    for (const auto& key : collector.keys()) {
      if (auto it = j.find(key); it != j.end()) known[key] = *it;
    }
  }
  T out{};
  wire::Reader reader(known, record);
  fields(reader, out);
  if (auto st = reader.Finish(); !st) return std::unexpected(st.error());
  return out;
}

}  // namespace tarvos::pos::domain::storage
