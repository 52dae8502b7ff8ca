// One JSON object's text written member by member, the same text Marshal
// writes for the object built with Put: for answers that hold hundreds of
// records, where building each record as a value first was most of the
// answer's cost. Not thread-safe; one writer per text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock/rfc3339.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::wire {

class ObjectText {
 public:
  // Opens the object at the end of out.
  explicit ObjectText(std::string& out);

  // Keys are the code's own names: written as they are.
  ObjectText& Put(std::string_view key, std::string_view value);
  ObjectText& Put(std::string_view key, const std::string& value) { return Put(key, std::string_view(value)); }
  ObjectText& Put(std::string_view key, const char* value) = delete;
  ObjectText& Put(std::string_view key, int64_t value);
  ObjectText& Put(std::string_view key, ::platform::clock::TimePoint value);
  ObjectText& PutOmitEmpty(std::string_view key, std::string_view value);
  ObjectText& PutOptional(std::string_view key, const std::optional<std::string>& value);
  ObjectText& PutOptional(std::string_view key, const std::optional<::platform::clock::TimePoint>& value);
  ObjectText& PutOptional(std::string_view key, const std::optional<int64_t>& value);
  // Stored JSON as it is stored, as an answer splices it: null when it does
  // not parse; left out when empty.
  ObjectText& PutOmitEmpty(std::string_view key, const RawJSON& value);
  // Any other value, through its built form (for members too rare to matter).
  ObjectText& PutValue(std::string_view key, const Json& value);
  // Writes the key; the caller then appends the member's value to out.
  std::string& Member(std::string_view key);
  // Closes the object; nothing is put after.
  void Close();

 private:
  std::string& out_;
  bool first_ = true;
};

// Appends "[...]" with each item's AppendJSON text.
template <class T>
void AppendArray(std::string& out, const T& items) {
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    item.AppendJSON(out);
  }
  out += ']';
}

}  // namespace tarvos::pos::domain::wire
