#include "tarvos/internal/pos/domain/wire/wire.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <limits>

#include "platform/errors/quote.h"
#include "platform/json/html_safe.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/domain/wire/accept.h"
#include "tarvos/internal/pos/domain/wire/depth.h"
#include "tarvos/internal/pos/domain/wire/marshal_string.h"
#include "tarvos/internal/pos/domain/wire/splice.h"

namespace tarvos::pos::domain::wire {

namespace {

const char* KindName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "number";
  }
}

}  // namespace

std::string Marshal(const Json& value) {
  return ::platform::json::HTMLSafe(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string MarshalIndent(const Json& value, int indent) {
  return ::platform::json::HTMLSafe(value.dump(indent, ' ', false, Json::error_handler_t::replace));
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of s (RFC 3629:
// no overlong forms, no surrogates, nothing above U+10FFFF), 0 when there is
// none: the sequences the library's writer copies as they are.
size_t UTF8SequenceLength(std::string_view s) {
  auto at = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  auto tail = [&](size_t i) { return at(i) >= 0x80 && at(i) <= 0xBF; };
  const unsigned lead = at(0);
  if (lead >= 0xC2 && lead <= 0xDF) return tail(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    return at(1) >= low && at(1) <= high && tail(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    return at(1) >= low && at(1) <= high && tail(2) && tail(3) ? 4 : 0;
  }
  return 0;
}

// What the writer does with each byte: copies it (0), writes a two-character
// escape (the character after the backslash), \u00XX for the other control
// characters and the HTML-sensitive ones (1), or starts a sequence (2).
struct ByteClasses {
  unsigned char kind[256] = {};
  char short_escape[256] = {};
};

constexpr ByteClasses MakeByteClasses() {
  ByteClasses classes;
  for (int c = 0; c < 0x20; ++c) classes.kind[c] = 1;
  for (int c : {'<', '>', '&'}) classes.kind[c] = 1;
  for (int c = 0x80; c < 0x100; ++c) classes.kind[c] = 2;
  const std::pair<char, char> shorts[] = {{'"', '"'}, {'\\', '\\'}, {'\b', 'b'}, {'\t', 't'},
                                          {'\n', 'n'}, {'\f', 'f'},  {'\r', 'r'}};
  for (auto [c, escape] : shorts) classes.short_escape[static_cast<unsigned char>(c)] = escape;
  return classes;
}

constexpr ByteClasses kByteClasses = MakeByteClasses();

}  // namespace

void AppendMarshaledString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const size_t start = out.size();
  bool invalid = false;
  // Six bytes a byte at most (\u00XX), and the quotes.
  out.resize_and_overwrite(start + 6 * text.size() + 2, [&](char* buffer, size_t) {
    char* o = buffer + start;
    *o++ = '"';
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = in + text.size();
    while (in < end) {
      const unsigned char c = *in;
      const char escape = kByteClasses.short_escape[c];
      if (escape != 0) {
        o[0] = '\\';
        o[1] = escape;
        o += 2;
        ++in;
        continue;
      }
      switch (kByteClasses.kind[c]) {
        case 0:
          *o++ = static_cast<char>(c);
          ++in;
          break;
        case 1:
          std::memcpy(o, "\\u00", 4);
          o[4] = kHex[c >> 4];
          o[5] = kHex[c & 0xF];
          o += 6;
          ++in;
          break;
        default: {
          const size_t len = UTF8SequenceLength(
              std::string_view(reinterpret_cast<const char*>(in), static_cast<size_t>(end - in)));
          if (len == 0) {
            invalid = true;
            return start;
          }
          if (len == 3 && c == 0xE2 && in[1] == 0x80 && (in[2] == 0xA8 || in[2] == 0xA9)) {
            std::memcpy(o, in[2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
            o += 6;
          } else {
            std::memcpy(o, in, len);
            o += len;
          }
          in += len;
        }
      }
    }
    *o++ = '"';
    return static_cast<size_t>(o - buffer);
  });
  // The library's replacement of invalid bytes is its own to define.
  if (invalid) out += Marshal(Json(std::string(text)));
}

Status CheckDepth(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote included
      } else if (c == '"') {
        if (depth == 0) return {};  // a string first value
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) {
        return std::unexpected(Errorf(ErrInvalidOperation, fmt::format("JSON nested deeper than {} levels", max_depth)));
      }
    } else if (c == ']' || c == '}') {
      if (--depth <= 0) return {};  // the first value ends here
    } else if (depth == 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      return {};  // a scalar first value nests nothing
    }
  }
  return {};
}

namespace {

// Builds a document bottom-up. The library's own builder inserts a member
// into its object before parsing the member's value, and the ordered object
// copies every member it holds (with all they hold) each time it grows, so a
// package of large arrays was copied over and over and held twice. Here an
// object's members are collected first and moved into it once, its size
// known. A repeated key keeps its first place and takes the last value, as
// the library's builder does. Frames are kept for reuse, one per depth.
class Builder final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return Put(Json(nullptr)); }
  bool boolean(bool value) override { return Put(Json(value)); }
  bool number_integer(number_integer_t value) override { return Put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return Put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return Put(Json(value)); }
  bool string(string_t& value) override { return Put(Json(std::move(value))); }
  bool binary(binary_t& value) override { return Put(Json::binary(std::move(value))); }
  bool start_object(std::size_t) override { return Open(true); }
  bool key(string_t& name) override {
    frames_[depth_ - 1].key = std::move(name);
    return true;
  }
  bool end_object() override {
    Frame& frame = frames_[--depth_];
    Json object = Json::object();
    auto& members = object.get_ref<Json::object_t&>();
    members.reserve(frame.members.size());
    for (auto& [name, value] : frame.members) {
      if (auto [at, added] = members.emplace(std::move(name), std::move(value)); !added) at->second = std::move(value);
    }
    frame.members.clear();
    return Put(std::move(object));
  }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_array() override {
    Frame& frame = frames_[--depth_];
    Json array = Json::array();
    array.get_ref<Json::array_t&>() = std::move(frame.items);
    frame.items.clear();
    return Put(std::move(array));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    return false;
  }

  Json TakeRoot() { return std::move(root_); }
  const std::string& Error() const { return error_; }

 private:
  struct Frame {
    bool object = false;
    std::string key;
    std::vector<std::pair<std::string, Json>> members;
    std::vector<Json> items;
  };

  bool Open(bool object) {
    if (depth_ == frames_.size()) frames_.emplace_back();
    frames_[depth_++].object = object;
    return true;
  }
  bool Put(Json value) {
    if (depth_ == 0) {
      root_ = std::move(value);
      return true;
    }
    Frame& frame = frames_[depth_ - 1];
    if (frame.object) {
      frame.members.emplace_back(std::move(frame.key), std::move(value));
    } else {
      frame.items.push_back(std::move(value));
    }
    return true;
  }

  std::vector<Frame> frames_;
  size_t depth_ = 0;
  Json root_;
  std::string error_;
};

}  // namespace

Result<Json> Parse(std::string_view text) {
  if (auto shallow = CheckDepth(text); !shallow) return std::unexpected(shallow.error());
  Builder builder;
  try {
    if (Json::sax_parse(text.begin(), text.end(), &builder)) return builder.TakeRoot();
  } catch (const Json::exception& e) {
    return std::unexpected(Errorf(ErrInvalidOperation, fmt::format("invalid JSON: {}", e.what())));
  }
  return std::unexpected(Errorf(ErrInvalidOperation, fmt::format("invalid JSON: {}", builder.Error())));
}

Status CheckJSON(std::string_view text) {
  // The quick check bounds the nesting itself; a text it leaves is scanned
  // for depth before the parse.
  if (QuickAccept(text)) return {};
  if (auto shallow = CheckDepth(text); !shallow) return shallow;
  // Only a text the quick check leaves pays for the parse, which names the
  // fault or takes the text after all.
  auto parsed = Parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  return {};
}

Json ObjectOf(size_t members) {
  Json j = Json::object();
  j.get_ref<Json::object_t&>().reserve(members);
  return j;
}

Json TimeJSON(TimePoint t) { return ::platform::clock::FormatRFC3339(t); }

Json FloatJSON(double value) {
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 1e15) {
    return static_cast<int64_t>(value);
  }
  return value;
}

Json RawToJSON(const RawJSON& raw) {
  if (SplicedAnswer* answer = SplicedAnswer::Active()) return answer->Placeholder(raw);
  if (raw.text.empty()) return nullptr;
  auto parsed = Parse(raw.text);
  return parsed ? *parsed : Json(nullptr);
}

Reader::Reader(const Json& value, std::string_view record) : value_(value), record_(record) {
  if (!value_.is_object() && !value_.is_null()) {
    Fail(fmt::format("json: cannot unmarshal {} into {}", KindName(value_), record_));
  }
}

const Json* Reader::Take(std::string_view key) {
  seen_.emplace(key);
  if (!value_.is_object()) return nullptr;
  auto it = value_.find(std::string(key));
  return it == value_.end() ? nullptr : &*it;
}

void Reader::Fail(std::string text) {
  if (!err_) err_ = Errorf(ErrInvalidOperation, text);
}

bool Reader::Check(bool ok, std::string_view key, std::string_view want) {
  if (!ok) Fail(fmt::format("json: cannot unmarshal into field {}.{} of type {}", record_, key, want));
  return ok;
}

namespace {
thread_local int unknown_keys_dropped = 0;
}  // namespace

UnknownKeysDropped::UnknownKeysDropped() { ++unknown_keys_dropped; }
UnknownKeysDropped::~UnknownKeysDropped() { --unknown_keys_dropped; }
bool UnknownKeysDropped::Active() { return unknown_keys_dropped > 0; }

Status Reader::Finish() {
  if (!err_ && value_.is_object() && !UnknownKeysDropped::Active()) {
    for (const auto& [key, _] : value_.items()) {
      if (!seen_.contains(key)) {
        Fail(fmt::format("json: unknown field {}", ::platform::Quote(key)));
        break;
      }
    }
  }
  if (err_) return std::unexpected(*err_);
  return {};
}

void Reader::Decode(const Json& j, std::string& out, std::string_view key) {
  if (Check(j.is_string(), key, "string")) out = j.get<std::string>();
}

void Reader::Decode(const Json& j, bool& out, std::string_view key) {
  if (Check(j.is_boolean(), key, "bool")) out = j.get<bool>();
}

void Reader::Decode(const Json& j, int64_t& out, std::string_view key) {
  bool ok = j.is_number_integer() &&
            (!j.is_number_unsigned() || j.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
  if (Check(ok, key, "int64")) out = j.get<int64_t>();
}

void Reader::Decode(const Json& j, int& out, std::string_view key) {
  int64_t wide = 0;
  Decode(j, wide, key);
  if (err_) return;
  if (Check(wide >= std::numeric_limits<int>::min() && wide <= std::numeric_limits<int>::max(), key, "int")) {
    out = static_cast<int>(wide);
  }
}

void Reader::Decode(const Json& j, double& out, std::string_view key) {
  if (Check(j.is_number(), key, "float64")) out = j.get<double>();
}

void Reader::Decode(const Json& j, TimePoint& out, std::string_view key) {
  if (!Check(j.is_string(), key, "time")) return;
  auto parsed = ::platform::clock::ParseRFC3339(j.get<std::string>());
  if (!parsed) {
    Fail(fmt::format("parsing time {} as RFC 3339 for field {}.{}", ::platform::Quote(j.get<std::string>()), record_,
                     key));
    return;
  }
  out = *parsed;
}

void Reader::Decode(const Json& j, RawJSON& out, std::string_view) { out.text = Marshal(j); }

void Reader::Decode(const Json& j, Json& out, std::string_view) { out = j; }

}  // namespace tarvos::pos::domain::wire
