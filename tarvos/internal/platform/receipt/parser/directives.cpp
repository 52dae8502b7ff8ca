/*
 * Turns the body of one template line into one block. ParseBlock first peels one-letter style
 * prefixes into a Style, then tries the fixed words, then the table of directives with an
 * argument, and treats what is left as text. Text takes the collected style and is split at tabs
 * into columns; the other blocks drop the style. The helpers work on views into the caller's line
 * and copy what a block keeps, so a block doesn't depend on the line's lifetime. The first failure
 * ends the parse and travels up as an error without a line number, which the caller adds.
 */
#include "tarvos/internal/platform/receipt/parser/directives.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors/quote.h"
#include "platform/text/text.h"

namespace tarvos::platform::receipt::parser {
namespace {

using ::platform::Fail;
using ::platform::Quote;
using ::platform::Result;
using ::platform::text::TrimUnicodeSpace;

// Lower case, because ParseBarcode lowers the type before it looks it up here.
constexpr std::array<std::string_view, 7> kBarcodeTypes = {"code39", "ean13", "ean8", "upca",
                                                           "upce",   "itf",   "codabar"};

// A decimal integer as written (an optional sign, digits, nothing else).
std::optional<int64_t> Integer(std::string_view text) {
  // std::from_chars accepts a minus sign but no plus sign, so the plus is taken off first.
  if (text.starts_with('+')) text.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters, as in "12x"; a number too large for int64_t comes
  // back as an error in ec.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Gives one more item than there are commas. Empty text gives one empty item, which is why "{a}"
// and "{w}" fail on an empty value instead of being ignored. The items are untrimmed views into
// text.
std::vector<std::string_view> SplitCommas(std::string_view text) {
  std::vector<std::string_view> items;
  for (;;) {
    size_t comma = text.find(',');
    items.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return items;
    text.remove_prefix(comma + 1);
  }
}

// What the prefixes of one line have set so far. Lists are matched to columns by position; a width
// of 0 means automatic, and an empty list means the prefix was not given.
struct Style {
  std::vector<ir::Alignment> alignments;
  std::vector<int64_t> widths;
  ir::Font font = ir::Font::kNormal;
  bool bold = false;
};

// Applies one style prefix; false when the letter is not a style letter.
Result<bool> ApplyStyle(char letter, std::string_view arg, Style& style) {
  switch (letter) {
    case 'a': {
      std::vector<ir::Alignment> list;
      for (std::string_view item : SplitCommas(arg)) {
        auto a = ir::ParseAlignment(TrimUnicodeSpace(item));
        if (!a) return Fail(fmt::format("invalid alignment {}", Quote(item)));
        list.push_back(*a);
      }
      // The new list replaces the earlier one as a whole, so "{a:center,right}{a:right}" leaves
      // one alignment, right.
      style.alignments = std::move(list);
      return true;
    }
    case 'w': {
      std::vector<int64_t> list;
      for (std::string_view raw : SplitCommas(arg)) {
        std::string_view item = TrimUnicodeSpace(raw);
        if (item == "auto") {
          // 0 is the stored form of "auto". A written 0 is refused below, so the two can't be
          // confused.
          list.push_back(0);
          continue;
        }
        auto w = Integer(item);
        if (!w || *w <= 0 || *w > ir::kMaxColumnWidth) return Fail(fmt::format("invalid width {}", Quote(item)));
        list.push_back(*w);
      }
      style.widths = std::move(list);
      return true;
    }
    case 'f': {
      auto f = ir::ParseFont(TrimUnicodeSpace(arg));
      if (!f) return Fail(fmt::format("invalid font {}", Quote(arg)));
      style.font = *f;
      return true;
    }
    // The argument is ignored: "{b:whatever}" is the same as "{b}".
    case 'b':
      style.bold = true;
      return true;
    default:
      return false;
  }
}

// Index of the brace that closes the directive opening the body; the inside
// of "{{ ... }}" expressions is skipped.
Result<size_t> DirectiveEnd(std::string_view body) {
  // Starts at 1 because the body's own opening brace is at 0. In "{qr:{{.p}}}" the expression
  // opens at 4 and its "}}" is at 8, so the scan resumes at 10 and finds the closing brace there.
  // Stopping at the first brace would have cut the expression in half.
  for (size_t i = 1; i < body.size();) {
    if (body.substr(i).starts_with("{{")) {
      size_t close = body.find("}}", i + 2);
      if (close == std::string_view::npos) return Fail("unterminated template expression");
      i = close + 2;
      continue;
    }
    if (body[i] == '}') return i;
    ++i;
  }
  return Fail("unterminated directive");
}

// Accepts 1 to kMaxSpaceLines with blanks around the number; the error quotes the argument as
// written.
Result<ir::Block> ParseSpace(std::string_view arg) {
  auto n = Integer(TrimUnicodeSpace(arg));
  if (!n || *n <= 0 || *n > ir::kMaxSpaceLines) return Fail(fmt::format("invalid space count {}", Quote(arg)));
  return ir::SpaceBlock{*n};
}

// A size counts only when "size=" is the very start of the argument: " size=4:abc" is a payload,
// blank included. Once "size=" is there, the colon and a size from 1 to 8 are required. The
// payload keeps its blanks, so "size= 3 : pay" gives size 3 and " pay". Size 0 in the block means
// that none was given.
Result<ir::Block> ParseQR(std::string_view arg) {
  if (TrimUnicodeSpace(arg).empty()) return Fail("empty qr payload");
  if (!arg.starts_with("size=")) return ir::QRBlock{std::string(arg), 0, 2};
  std::string_view rest = arg.substr(5);
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return Fail("invalid qr size directive");
  std::string_view size_text = rest.substr(0, colon);
  auto size = Integer(TrimUnicodeSpace(size_text));
  if (!size || *size < 1 || *size > 8) return Fail(fmt::format("invalid qr size {}", Quote(size_text)));
  std::string_view payload = rest.substr(colon + 1);
  if (TrimUnicodeSpace(payload).empty()) return Fail("empty qr payload");
  return ir::QRBlock{std::string(payload), *size, 2};
}

// The first colon ends the type, and later ones belong to the data: "code39:{{.ticket_number}}:x"
// keeps "{{.ticket_number}}:x". Type and data are both trimmed, unlike a QR payload.
Result<ir::Block> ParseBarcode(std::string_view arg) {
  size_t colon = arg.find(':');
  if (colon == std::string_view::npos) return Fail("invalid barcode directive");
  std::string type = ::platform::text::AsciiLower(TrimUnicodeSpace(arg.substr(0, colon)));
  if (std::find(kBarcodeTypes.begin(), kBarcodeTypes.end(), type) == kBarcodeTypes.end()) {
    return Fail(fmt::format("unsupported barcode type {}", Quote(type)));
  }
  std::string_view data = TrimUnicodeSpace(arg.substr(colon + 1));
  if (data.empty()) return Fail("empty barcode data");
  return ir::BarcodeBlock{std::move(type), std::string(data), true};
}

// The value 0 to 63 of a Base64 character, or -1 for others, '=' among them; DecodeBase64 handles
// padding before it calls this.
int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard Base64 with padding; line breaks inside are ignored, anything else
// out of place fails.
std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') clean.push_back(c);
  }
  // Checked after the line breaks are gone, so wrapped input is measured by its real characters.
  // It also guarantees that clean[i + 3] exists in the loop below.
  if (clean.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(clean.size() / 4 * 3);
  for (size_t i = 0; i < clean.size(); i += 4) {
    bool last = i + 4 == clean.size();
    int pad = 0;
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = clean[i + k];
      // Padding may stand only in the last two places of the last group, and a '=' in the third
      // place needs another in the fourth. A '=' elsewhere goes on to Base64Digit and fails as -1.
      if (c == '=' && last && k >= 2 && (k == 3 || clean[i + 3] == '=')) {
        ++pad;
        // The shift goes on for padding, so the first byte is at bits 16 to 23 in a short group
        // too. "QQ==" gives 0x410000 with two pads, and the one byte written is 'A'.
        group <<= 6;
        continue;
      }
      int d = Base64Digit(c);
      if (d < 0 || pad > 0) return std::nullopt;
      group = (group << 6) | static_cast<uint32_t>(d);
    }
    out.push_back(static_cast<char>(group >> 16));
    if (pad < 2) out.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(group & 0xFF));
  }
  return out;
}

// "{image:WIDTHxHEIGHT:BASE64}" names the raster's size in dots; without the
// size the whole argument is the picture and the renderer asks for the size.
Result<ir::Block> ParseImage(std::string_view arg) {
  if (TrimUnicodeSpace(arg).empty()) return Fail("empty image payload");
  ir::ImageBlock image;
  std::string_view payload = arg;
  size_t colon = arg.find(':');
  size_t x = arg.find('x');
  // A colon is not a Base64 character, so one after an 'x' suggests a size. If the two parts
  // aren't positive integers, payload stays the whole argument and the size stays unset.
  if (colon != std::string_view::npos && x < colon) {
    auto width = Integer(arg.substr(0, x));
    auto height = Integer(arg.substr(x + 1, colon - x - 1));
    if (width && height && *width > 0 && *height > 0) {
      image.width = *width;
      image.height = *height;
      payload = arg.substr(colon + 1);
    }
  }
  auto decoded = DecodeBase64(payload);
  // Text that doesn't decode is no error: it is kept as written, which lets a placeholder through.
  image.data = decoded ? std::move(*decoded) : std::string(payload);
  return image;
}

// Removes the "**" markers; any marker makes the whole line bold.
Result<std::string> StripBold(std::string_view body, bool& bold) {
  // Without a marker the caller's bold flag is left alone, so a "{b}" prefix still holds.
  if (body.find("**") == std::string_view::npos) return std::string(body);
  std::string out;
  out.reserve(body.size());
  size_t markers = 0;
  for (size_t i = 0; i < body.size();) {
    // Pairs are taken from the left: "***" is one marker followed by a plain '*'.
    if (body.substr(i, 2) == "**") {
      ++markers;
      i += 2;
    } else {
      out.push_back(body[i++]);
    }
  }
  if (markers % 2 != 0) return Fail("unbalanced bold marker");
  bold = true;
  return out;
}

// Markers are removed before the split at tabs, so they are counted over the whole line and a bold
// pair may span columns.
Result<ir::Block> ParseText(std::string_view body, Style style) {
  bool bold = style.bold;
  auto text = StripBold(body, bold);
  if (!text) return Fail(text.error());
  ir::TextLine line;
  std::string_view rest = *text;
  // Runs at least once, so text without a tab is one column; two tabs in a row give an empty
  // column between them.
  for (size_t i = 0;; ++i) {
    size_t tab = rest.find('\t');
    ir::Column column;
    column.text = std::string(rest.substr(0, tab));
    // Columns past the end of the width list are automatic, while those past the alignment list
    // repeat its last entry. "{a:right}" therefore aligns three columns right, but "{w:10}" fixes
    // just the first.
    column.width = i < style.widths.size() ? style.widths[i] : 0;
    column.align = i < style.alignments.size()  ? style.alignments[i]
                   : style.alignments.empty() ? ir::Alignment::kLeft
                                              : style.alignments.back();
    line.columns.push_back(std::move(column));
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  ir::TextBlock block;
  block.lines.push_back(std::move(line));
  // The block as a whole takes the first alignment, whatever the later columns use.
  block.alignment = style.alignments.empty() ? ir::Alignment::kLeft : style.alignments.front();
  block.font = style.font;
  block.bold = bold;
  return block;
}

using DirectiveParser = Result<ir::Block> (*)(std::string_view);

struct WholeDirective {
  std::string_view prefix;
  DirectiveParser parse;
};

// The prefixes include the colon and no two can match the same text, so their order doesn't
// matter.
constexpr std::array<WholeDirective, 4> kWholeDirectives = {{
    {"{s:", ParseSpace},
    {"{qr:", ParseQR},
    {"{barcode:", ParseBarcode},
    {"{image:", ParseImage},
}};

}  // namespace

Result<ir::Block> ParseBlock(std::string_view body) {
  std::string_view text = TrimUnicodeSpace(body);
  Style style;
  // A "{{" opens an expression, which is text, so it ends the prefixes.
  while (text.starts_with('{') && !text.starts_with("{{")) {
    size_t end = text.find('}');
    if (end == std::string_view::npos) return Fail("unterminated directive");
    std::string_view inside = text.substr(1, end - 1);
    size_t colon = inside.find(':');
    std::string_view name = inside.substr(0, colon);
    std::string_view arg = colon == std::string_view::npos ? std::string_view{} : inside.substr(colon + 1);
    // A longer name can't be a style. The text is left untouched here, so "{qr:" and the like can
    // still match below.
    if (name.size() != 1) break;
    auto applied = ApplyStyle(name[0], arg, style);
    if (!applied) return Fail(applied.error());
    // One letter but no style, as in "{s:3}": also left for the table below.
    if (!*applied) break;
    text = TrimUnicodeSpace(text.substr(end + 1));
  }

  // Reached by a blank line and by a line of prefixes alone, such as "{a:center}".
  if (text.empty()) return ir::SpaceBlock{1};
  if (text == "---") return ir::RuleBlock{};
  if (text == "{cut}") return ir::CutBlock{false};
  if (text == "{cut:partial}") return ir::CutBlock{true};
  if (text == "{drawer}") return ir::DrawerBlock{};
  for (const WholeDirective& directive : kWholeDirectives) {
    if (!text.starts_with(directive.prefix)) continue;
    auto end = DirectiveEnd(text);
    if (!end) return Fail(end.error());
    // The directive must fill the rest of the line. "{qr:x} more" falls through to "unknown
    // directive" and isn't printed as text.
    if (*end == text.size() - 1) {
      return directive.parse(text.substr(directive.prefix.size(), *end - directive.prefix.size()));
    }
  }
  if (text.starts_with('{') && !text.starts_with("{{")) return Fail("unknown directive");
  return ParseText(text, std::move(style));
}

}  // namespace tarvos::platform::receipt::parser
