/*
 * Appends one JSON object straight to the caller's string, which is held by reference and has to
 * outlive the writer. Each put goes through Member(), which writes the comma and the key, and the
 * value follows at once. Until Close() the text lacks its closing brace.
 */
#include "tarvos/internal/pos/domain/wire/object_text.h"

#include "platform/json/html_safe.h"
#include "tarvos/internal/pos/domain/wire/marshal_string.h"

namespace tarvos::pos::domain::wire {

ObjectText::ObjectText(std::string& out) : out_(out) { out_ += '{'; }

std::string& ObjectText::Member(std::string_view key) {
  if (!first_) out_ += ',';
  first_ = false;
  out_ += '"';
  out_ += key;
  out_ += "\":";
  return out_;
}

ObjectText& ObjectText::Put(std::string_view key, std::string_view value) {
  AppendMarshaledString(Member(key), value);
  return *this;
}

ObjectText& ObjectText::Put(std::string_view key, int64_t value) {
  Member(key) += std::to_string(value);
  return *this;
}

ObjectText& ObjectText::Put(std::string_view key, ::platform::clock::TimePoint value) {
  return Put(key, ::platform::clock::FormatRFC3339(value));
}

ObjectText& ObjectText::PutOmitEmpty(std::string_view key, std::string_view value) {
  // A skipped member leaves first_ alone, so the next one written gets no stray comma.
  return value.empty() ? *this : Put(key, value);
}

ObjectText& ObjectText::PutOptional(std::string_view key, const std::optional<std::string>& value) {
  // An optional that holds an empty string is still written, as "".
  return value ? Put(key, *value) : *this;
}

ObjectText& ObjectText::PutOptional(std::string_view key, const std::optional<::platform::clock::TimePoint>& value) {
  return value ? Put(key, *value) : *this;
}

ObjectText& ObjectText::PutOptional(std::string_view key, const std::optional<int64_t>& value) {
  return value ? Put(key, *value) : *this;
}

ObjectText& ObjectText::PutOmitEmpty(std::string_view key, const RawJSON& value) {
  if (value.text.empty()) return *this;
  std::string& out = Member(key);
  // Checked before it is copied: a broken text would spoil the whole document around it, so null
  // takes its place.
  if (CheckJSON(value.text)) {
    ::platform::json::AppendHTMLSafe(out, value.text);
  } else {
    out += "null";
  }
  return *this;
}

ObjectText& ObjectText::PutValue(std::string_view key, const Json& value) {
  Member(key) += Marshal(value);
  return *this;
}

void ObjectText::Close() { out_ += '}'; }

}  // namespace tarvos::pos::domain::wire
