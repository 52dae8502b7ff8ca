/*
 * Lets stored JSON pass into an answer without being parsed into a value. Placeholder() keeps the
 * text and hands out a string of nonce and index in its stead; Marshal() dumps the value, finds
 * those strings and writes the kept texts over them. The thread's active pointer is how code that
 * builds values finds the answer in force.
 */
#include "tarvos/internal/pos/domain/wire/splice.h"

#include <charconv>
#include <random>

#include "platform/json/html_safe.h"

namespace tarvos::pos::domain::wire {

namespace {

thread_local SplicedAnswer* active = nullptr;

// 128 random bits as hex: a client would have to guess them to write a
// string that reads as a placeholder.
std::string NewNonce() {
  thread_local std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string nonce;
  nonce.reserve(32);
  for (int word = 0; word < 4; ++word) {
    uint32_t bits = device();
    for (int nibble = 0; nibble < 8; ++nibble, bits >>= 4) nonce.push_back(kHex[bits & 0xF]);
  }
  return nonce;
}

}  // namespace

// The former answer is remembered and put back by the destructor, so nested ones have to end in
// reverse order.
SplicedAnswer::SplicedAnswer() : outer_(active) { active = this; }
SplicedAnswer::~SplicedAnswer() { active = outer_; }

SplicedAnswer* SplicedAnswer::Active() { return active; }

Json SplicedAnswer::Placeholder(const RawJSON& raw) {
  if (raw.text.empty() || !CheckJSON(raw.text)) return nullptr;
  if (nonce_.empty()) nonce_ = NewNonce();
  texts_.push_back(raw.text);
  return nonce_ + "." + std::to_string(texts_.size() - 1);
}

std::string SplicedAnswer::Marshal(const Json& value) const {
  const std::string dumped = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (texts_.empty()) return ::platform::json::HTMLSafe(dumped);
  size_t size = dumped.size();
  for (const auto& text : texts_) size += text.size();
  std::string out;
  out.reserve(size + size / 64);
  // A placeholder is written as "<nonce>.<index>", quotes included.
  const std::string head = "\"" + nonce_ + ".";
  const std::string_view all(dumped);
  // Everything in the dump before this offset has already been written to out.
  size_t from = 0;
  for (size_t at = all.find(head); at != std::string_view::npos; at = all.find(head, at + 1)) {
    const char* digits = all.data() + at + head.size();
    size_t index = 0;
    auto [end, ec] = std::from_chars(digits, all.data() + all.size(), index);
    // Not a placeholder of this answer: no digits, an overflowing index, no closing quote or an
    // unknown index. As from does not move, the piece is later copied as ordinary text.
    if (ec != std::errc{} || end == all.data() + all.size() || *end != '"' || index >= texts_.size()) continue;
    ::platform::json::AppendHTMLSafe(out, all.substr(from, at - from));
    ::platform::json::AppendHTMLSafe(out, texts_[index]);
    from = static_cast<size_t>(end - all.data()) + 1;
  }
  ::platform::json::AppendHTMLSafe(out, all.substr(from));
  return out;
}


}  // namespace tarvos::pos::domain::wire
