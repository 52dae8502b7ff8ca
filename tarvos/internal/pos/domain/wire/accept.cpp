/*
 * Decides in one forward pass whether a text is a single JSON document, without building a value.
 * QuickAccept runs a small state machine over what may come next and keeps the open brackets in a
 * string, so nesting costs no recursion. Scanner holds the read position and consumes the tokens:
 * strings, numbers, literals and white space. A token method that returns false may leave the
 * position in the middle of the token, so the caller has to give up at once, as QuickAccept does.
 */
#include "tarvos/internal/pos/domain/wire/accept.h"

#include <cstdint>
#include <string>

#include "platform/json/bytes.h"

namespace tarvos::pos::domain::wire {

namespace {

bool Digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a character that is no hex digit, which Escape tests before it uses the value.
int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Scanner {
 public:
  explicit Scanner(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

  bool At(unsigned char c) const { return p_ < end_ && *p_ == c; }
  bool AtEnd() const { return p_ == end_; }
  void Skip() { ++p_; }
  // At the end of the text this gives 0, which matches no case in QuickAccept and so ends in
  // Number(), which refuses it. A real NUL byte takes the same way.
  unsigned char Peek() const { return p_ < end_ ? *p_ : 0; }

  void Space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool Word(std::string_view word) {
    // The length is compared first, so the view below never reaches past end_.
    if (static_cast<size_t>(end_ - p_) < word.size()) return false;
    if (std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  // A number whose size may leave a double's range (an exponent of three
  // digits, a long integer part) is left to the parser, which refuses an
  // overflow.
  bool Number() {
    if (At('-')) ++p_;
    // A leading zero stands alone. For "01" the number ends after the 0, and QuickAccept then
    // refuses the 1 as something that may not follow a value.
    if (At('0')) {
      ++p_;
    } else if (p_ < end_ && Digit(*p_)) {
      if (Digits() > kMaxIntegerDigits) return false;
    } else {
      return false;
    }
    if (At('.')) {
      ++p_;
      if (!(p_ < end_ && Digit(*p_))) return false;
      Digits();
    }
    if (At('e') || At('E')) {
      ++p_;
      if (At('+') || At('-')) ++p_;
      if (!(p_ < end_ && Digit(*p_))) return false;
      // Leading zeros count as digits: both "1e100" and "1e005" are left to the parser, while
      // "1e99" passes.
      if (Digits() > kMaxExponentDigits) return false;
    }
    return true;
  }

  // From the opening quote to past the closing one.
  bool String() {
    ++p_;
    namespace bytes = ::platform::json::bytes;
    while (p_ < end_) {
      // Stored snapshots are long runs of plain ASCII: eight bytes at a time
      // until a quote, a backslash, a control or a non-ASCII byte.
      while (end_ - p_ >= 8) {
        const uint64_t word = bytes::Load(p_);
        // Non-zero when one of the eight bytes needs a closer look. The code below then judges a
        // single character and the outer loop tries eight bytes again, so a hit here only slows
        // the scan and never decides the result.
        if ((word & bytes::kHighs) | bytes::HasByte(word, '"') | bytes::HasByte(word, '\\') |
            bytes::HasByteBelow(word, 0x20)) {
          break;
        }
        p_ += 8;
      }
      if (p_ >= end_) break;
      const unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!Escape()) return false;
      } else if (c < 0x80) {
        ++p_;
      } else if (!Utf8()) {
        return false;
      }
    }
    return false;
  }

 private:
  // 10^200 * 10^99 stays inside a double's range.
  static constexpr ptrdiff_t kMaxIntegerDigits = 200;
  static constexpr ptrdiff_t kMaxExponentDigits = 2;

  // Returns how many digits were passed. The callers have already seen the first one, so a count
  // of zero does not arise there.
  ptrdiff_t Digits() {
    const unsigned char* start = p_;
    while (p_ < end_ && Digit(*p_)) ++p_;
    return p_ - start;
  }

  bool Escape() {
    ++p_;
    if (p_ >= end_) return false;
    switch (*p_) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        ++p_;
        return true;
      case 'u': {
        ++p_;
        if (end_ - p_ < 4) return false;
        int value = 0;
        for (int i = 0; i < 4; ++i) {
          const int digit = HexValue(p_[i]);
          if (digit < 0) return false;
          value = value * 16 + digit;
        }
        // Surrogates must pair up; that is the parser's to judge.
        if (value >= 0xD800 && value <= 0xDFFF) return false;
        p_ += 4;
        return true;
      }
      default:
        return false;
    }
  }

  // One multi-byte character in the ranges of RFC 3629: no overlong form,
  // no surrogate, nothing above U+10FFFF.
  bool Utf8() {
    // The bound is tested before the byte is read, so a sequence cut off by the end of the text
    // fails without a read past end_.
    auto follows = [this](ptrdiff_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
      return end_ - p_ > i && p_[i] >= lo && p_[i] <= hi;
    };
    const unsigned char c = *p_;
    int length = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      length = follows(1) ? 2 : 0;
    } else if (c == 0xE0) {
      // A second byte below 0xA0 would be an overlong form: E0 80 AF spells U+002F, a plain slash,
      // in three bytes.
      length = follows(1, 0xA0) && follows(2) ? 3 : 0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
      length = follows(1) && follows(2) ? 3 : 0;
    } else if (c == 0xED) {
      // From ED A0 on the sequence would encode a surrogate, U+D800 and up.
      length = follows(1, 0x80, 0x9F) && follows(2) ? 3 : 0;
    } else if (c == 0xF0) {
      length = follows(1, 0x90) && follows(2) && follows(3) ? 4 : 0;
    } else if (c >= 0xF1 && c <= 0xF3) {
      length = follows(1) && follows(2) && follows(3) ? 4 : 0;
    } else if (c == 0xF4) {
      // F4 90 80 80 would already be U+110000.
      length = follows(1, 0x80, 0x8F) && follows(2) && follows(3) ? 4 : 0;
    }
    // The length is still 0 for a stray continuation byte, for C0, C1 and for F5 and above; the
    // position then stays put and String() fails.
    p_ += length;
    return length > 0;
  }

  const unsigned char* p_;
  const unsigned char* end_;
};

}  // namespace

bool QuickAccept(std::string_view text, int max_depth) {
  Scanner s(text);
  std::string open;  // the brackets not yet closed, innermost last
  // What has to come next: a value, a member's key with its colon, or whatever may follow a
  // finished value. For {"a":[1]} the states run kValue, kKey, kValue, kValue, kAfter, kAfter,
  // kAfter, the last with no bracket open.
  enum class Want { kValue, kKey, kAfter } want = Want::kValue;
  while (true) {
    switch (want) {
      case Want::kValue:
        s.Space();
        switch (s.Peek()) {
          case '{':
            // Tested before the bracket is opened, and for empty ones too: with max_depth 1, []
            // passes and [[]] does not.
            if (static_cast<int>(open.size()) >= max_depth) return false;
            s.Skip();
            s.Space();
            // The empty object is settled here because kKey insists on a quote. That is also what
            // refuses {"a":1,}.
            if (s.At('}')) {
              s.Skip();
              want = Want::kAfter;
            } else {
              open.push_back('{');
              want = Want::kKey;
            }
            // A break would reach the line after the inner switch and overwrite the state just
            // chosen with kAfter.
            continue;
          case '[':
            if (static_cast<int>(open.size()) >= max_depth) return false;
            s.Skip();
            s.Space();
            if (s.At(']')) {
              s.Skip();
              want = Want::kAfter;
            } else {
              // The state stays kValue, since the first item comes next.
              open.push_back('[');
            }
            continue;
          case '"':
            if (!s.String()) return false;
            break;
          case 't':
            if (!s.Word("true")) return false;
            break;
          case 'f':
            if (!s.Word("false")) return false;
            break;
          case 'n':
            if (!s.Word("null")) return false;
            break;
          default:
            if (!s.Number()) return false;
        }
        want = Want::kAfter;
        continue;
      case Want::kKey:
        s.Space();
        if (!s.At('"') || !s.String()) return false;
        s.Space();
        if (!s.At(':')) return false;
        s.Skip();
        want = Want::kValue;
        continue;
      case Want::kAfter:
        s.Space();
        // With no bracket open the document is complete, and only white space may have followed
        // it.
        if (open.empty()) return s.AtEnd();
        if (s.At(',')) {
          s.Skip();
          // After a comma in an array a value is required, so in [1,] the closing bracket falls to
          // Number() and is refused.
          want = open.back() == '{' ? Want::kKey : Want::kValue;
        } else if (s.At(open.back() == '{' ? '}' : ']')) {
          s.Skip();
          // The state stays kAfter: the closed bracket was itself a value inside the one around
          // it.
          open.pop_back();
        } else {
          return false;
        }
        continue;
    }
  }
}

}  // namespace tarvos::pos::domain::wire
