/*
 * Compares the bytes Render returns with byte strings written out by hand, so a change in command
 * order, padding or encoding shows up as a failed comparison. Small builders make the blocks and
 * the expected lines; the table tests pass both through ExpectGolden, which renders the blocks and
 * compares readable dumps. Expected values start with the reset and code page commands, since
 * Render writes these even for an empty block list. Separate tests cover failures with their exact
 * messages, the largest sizes that still print, and the options a printer config yields.
 */
#include "tarvos/internal/platform/receipt/escpos/render.h"

#include <gtest/gtest.h>

#include <cctype>

#include "tarvos/internal/platform/receipt/escpos/hex_bytes.h"
#include "tarvos/internal/platform/receipt/escpos/codepage.h"
#include "tarvos/internal/platform/receipt/escpos/printer_config.h"

namespace tarvos::platform::receipt::escpos {
namespace {

using ir::Alignment;
using ir::Block;
using ir::Blocks;
using ir::Column;
using ir::Font;

using test_bytes::H;

// Printable text shown as is, every other byte as <hex>: a failing golden
// test points at the first differing command.
std::string Dump(std::string_view bytes) {
  std::string out;
  // Unsigned, so that a byte such as 0xfc is formatted as fc and not as a sign-extended negative
  // number.
  for (unsigned char c : bytes) {
    // A "<" in the text is escaped too, as <3c>, so literal text "<0a>" cannot be mistaken for a
    // line feed in the dump.
    if (c >= 0x20 && c < 0x7f && c != '<') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "<%02x>", c);
      out += buf;
    }
  }
  return out;
}

// ESC @ resets the printer and ESC t selects the code page; the two prefixes differ only in the
// last byte, 00 for cp437 and 11 (hex) for cp866.
const std::string kInit437 = H("1b 40 1b 74 00");
const std::string kInit866 = H("1b 40 1b 74 11");
// The line feed comes first, then size, emphasis and justification return to zero, so no style
// carries over into the next block.
const std::string kTrailer = H("0a 1d 21 00 1b 45 00 1b 61 00");

// One printed line: justification, emphasis, size, the text, the resets.
std::string L(std::string_view justify, std::string_view bold, std::string_view size, std::string_view text) {
  // The justify, bold and size arguments are hex digits for H to convert, whereas the text goes in
  // unchanged: callers pass it already padded and in the printer's code page.
  return H("1b 61") + H(justify) + H("1b 45") + H(bold) + H("1d 21") + H(size) + std::string(text) + kTrailer;
}

// The alignment given here belongs to the block and becomes the justification command; each column
// carries its own alignment for the padding inside it.
Block Line(std::vector<Column> columns, Alignment alignment = Alignment::kLeft, Font font = Font::kNormal,
           bool bold = false) {
  return ir::TextBlock{{ir::TextLine{std::move(columns)}}, alignment, font, bold};
}

// Two columns as "{w:auto,10}{a:left,right}" lays them out.
Block MoneyLine(std::string left, std::string right, bool bold = false) {
  // Width 0 makes the left column automatic: at 32 characters it gets the 22 places beside the
  // fixed 10, which "1 x Apple crumble cake" fills exactly.
  return Line({{std::move(left), 0, Alignment::kLeft}, {std::move(right), 10, Alignment::kRight}}, Alignment::kLeft,
              Font::kNormal, bold);
}

// A guest bill as the café template binds it: a double-size bold
// name, the address, the bill header, two lines (one with a modifier), the
// total and the tax, two blank lines and the template's partial cut.
Blocks PrecheckBlocks() {
  // The closing cut asks for a partial one, so even a printer set to "full" is expected to cut
  // partially.
  return {
      Line({{"Café Ahornhof", 0, Alignment::kCenter}}, Alignment::kCenter, Font::kDouble, true),
      Line({{"Lindenstraße 12, Berlin", 0, Alignment::kCenter}}, Alignment::kCenter),
      ir::RuleBlock{},
      Line({{"Bill P-0001", 0, Alignment::kLeft}, {"16.12.2026 09:30:00", 0, Alignment::kLeft}}),
      Line({{"Served by Lea Sonnberg", 0, Alignment::kLeft}}),
      ir::RuleBlock{},
      MoneyLine("2 x Cappuccino", "7,80 EUR"),
      Line({{"  + Oat drink", 0, Alignment::kLeft}}),
      MoneyLine("1 x Apple crumble cake", "4,50 EUR"),
      ir::RuleBlock{},
      MoneyLine("Total", "12,30 EUR", true),
      MoneyLine("incl. VAT 19 %", "1,96 EUR"),
      ir::SpaceBlock{2},
      ir::CutBlock{true},
  };
}

// Holds everything before the cut, which each case appends itself. Centring puts the odd blank on
// the right: the name's 13 characters in 16 places leave 3 blanks, split into 1 and 2. The two
// line feeds at the end come from SpaceBlock{2}.
std::string PrecheckBytesAt32() {
  const std::string rule(32, '-');
  return kInit437 +                                                              //
         L("01", "01", "11", " Caf? Ahornhof  ") +                               // 16 places in double size
         L("01", "00", "00", "    Lindenstra?e 12, Berlin     ") +               //
         L("00", "00", "00", rule) +                                             //
         L("00", "00", "00", "Bill P-0001     16.12.2026 09:30") +               // the time is cut to its 16
         L("00", "00", "00", "Served by Lea Sonnberg          ") +               //
         L("00", "00", "00", rule) +                                             //
         L("00", "00", "00", "2 x Cappuccino          7,80 EUR") +               //
         L("00", "00", "00", "  + Oat drink                   ") +               //
         L("00", "00", "00", "1 x Apple crumble cake  4,50 EUR") +               //
         L("00", "00", "00", rule) +                                             //
         L("00", "01", "00", "Total                  12,30 EUR") +               //
         L("00", "00", "00", "incl. VAT 19 %          1,96 EUR") +               //
         H("0a 0a");
}

struct Golden {
  std::string name;
  Blocks blocks;
  RenderOptions options;
  // The complete output with its reset prefix, because the whole string is compared and not just
  // the block's own part.
  std::string want;
};

void ExpectGolden(const Golden& c) {
  auto got = Render(c.blocks, c.options);
  // In a helper, a failed ASSERT returns from the helper only, so the calling loop still runs the
  // remaining cases; it also keeps the next line from reading a missing value.
  ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
  EXPECT_EQ(Dump(*got), Dump(c.want)) << c.name;
}

TEST(EscposGoldenTest, GuestBillAt32CharactersForEachCutType) {
  // The blocks stay the same and only the printer setting changes, which isolates its effect:
  // "none" leaves out the cut command altogether.
  const Golden cases[] = {
      {"full", PrecheckBlocks(), {.cpl = 32, .paper_cut_type = "full"}, PrecheckBytesAt32() + H("1d 56 01")},
      {"partial", PrecheckBlocks(), {.cpl = 32, .paper_cut_type = "partial"}, PrecheckBytesAt32() + H("1d 56 01")},
      {"none", PrecheckBlocks(), {.cpl = 32, .paper_cut_type = "none"}, PrecheckBytesAt32()},
  };
  for (const auto& c : cases) ExpectGolden(c);
}

TEST(EscposGoldenTest, CutTypes) {
  // The setting is matched regardless of letter case and outer blanks, as " Partial " and "NONE"
  // show. A "partial" printer overrides a full cut, while an unknown word leaves the block's full
  // cut as it is.
  const Golden cases[] = {
      {"full cut on a full-cut printer", {ir::CutBlock{false}}, {.paper_cut_type = "full"}, kInit437 + H("1d 56 00")},
      {"unknown cut type cuts fully", {ir::CutBlock{false}}, {.paper_cut_type = "guillotine"}, kInit437 + H("1d 56 00")},
      {"partial printer turns a full cut partial", {ir::CutBlock{false}}, {.paper_cut_type = " Partial "},
       kInit437 + H("1d 56 01")},
      {"none suppresses every cut", {ir::CutBlock{false}, ir::CutBlock{true}}, {.paper_cut_type = "NONE"}, kInit437},
  };
  for (const auto& c : cases) ExpectGolden(c);
}

// Besides plain output, the cases pin down how odd values are replaced: QR size 0 becomes 6 and 12
// becomes 8, a space of 0 lines still feeds one, and a group prints its children once without
// looking at its key.
TEST(EscposGoldenTest, Table) {
  // Some expected values are derived. The QR length field counts the payload plus three bytes, low
  // byte first, so 16 characters give 13 00 (19). In cp866 "₽" becomes "RUB" before padding, so 17
  // characters take up 19 of the 20 places and one blank follows. "abc" is first padded to its
  // column of 5, then those 5 places are centred in 11 with 3 blanks on either side. The image's
  // 16 dots are sent as a width of 2 bytes.
  const Golden cases[] = {
      {"money line at 48",
       {MoneyLine("2 x Cappuccino", "7,80 EUR")},
       {.cpl = 48},
       H("1b 40 1b 74 00 1b 61 00 1b 45 00 1d 21 00") + "2 x Cappuccino                          7,80 EUR" +
           H("0a 1d 21 00 1b 45 00 1b 61 00")},
      {"qr code of a ticket payload",
       {ir::QRBlock{"ZRT1:T-0001-7F3A", 6, 2}},
       {.cpl = 48},
       kInit437 + H("1b 61 01") + H("1d 28 6b 04 00 31 41 32 00") + H("1d 28 6b 03 00 31 43 06") +
           H("1d 28 6b 03 00 31 45 30") + H("1d 28 6b 13 00 31 50 30") + "ZRT1:T-0001-7F3A" +
           H("1d 28 6b 03 00 31 51 30") + H("1b 61 00")},
      {"qr model 1, size 0 takes 6",
       {ir::QRBlock{"A", 0, 1}},
       {},
       kInit437 + H("1b 61 01 1d 28 6b 04 00 31 41 31 00 1d 28 6b 03 00 31 43 06 1d 28 6b 03 00 31 45 30") +
           H("1d 28 6b 04 00 31 50 30") + "A" + H("1d 28 6b 03 00 31 51 30 1b 61 00")},
      {"qr size 12 takes 8",
       {ir::QRBlock{"A", 12, 2}},
       {},
       kInit437 + H("1b 61 01 1d 28 6b 04 00 31 41 32 00 1d 28 6b 03 00 31 43 08 1d 28 6b 03 00 31 45 30") +
           H("1d 28 6b 04 00 31 50 30") + "A" + H("1d 28 6b 03 00 31 51 30 1b 61 00")},
      {"code39 barcode",
       {ir::BarcodeBlock{" CODE39 ", "T0001", true}},
       {},
       kInit437 + H("1d 48 02 1d 68 50 1d 6b 45 05") + "T0001" + H("0a")},
      {"barcode without digits", {ir::BarcodeBlock{"ean13", "4006381333931", false}}, {},
       kInit437 + H("1d 48 00 1d 68 50 1d 6b 43 0d") + "4006381333931" + H("0a")},
      {"cyrillic text in cp866",
       {Line({{"Счёт № 12 — 350 ₽", 0, Alignment::kLeft}})},
       {.cpl = 20, .codepage = " CP866"},
       kInit866 + L("00", "00", "00", H("91 e7 f1 e2 20 fc") + " 12 - 350 RUB ")},
      {"cyrillic text in cp437 prints one ? per letter",
       {Line({{"Борщ", 6, Alignment::kLeft}})},
       {.cpl = 8},
       kInit437 + L("00", "00", "00", "????    ")},
      {"rule at 32", {ir::RuleBlock{}}, {.cpl = 32}, kInit437 + L("00", "00", "00", std::string(32, '-'))},
      {"cpl 0 gives 48 places", {ir::RuleBlock{}}, {.cpl = 0}, kInit437 + L("00", "00", "00", std::string(48, '-'))},
      {"double size at 48 gives 24 places",
       {Line({{"Ahornhof", 0, Alignment::kRight}}, Alignment::kRight, Font::kDouble)},
       {.cpl = 48},
       kInit437 + L("02", "00", "11", std::string(16, ' ') + "Ahornhof")},
      {"double size at 1 keeps 1 place",
       {Line({{"xy", 0, Alignment::kLeft}}, Alignment::kLeft, Font::kDouble)},
       {.cpl = 1},
       kInit437 + L("00", "00", "11", "x")},
      {"smaller keeps the full width",
       {Line({{"a", 0, Alignment::kLeft}}, Alignment::kLeft, Font::kSmaller)},
       {.cpl = 4},
       kInit437 + L("00", "00", "01", "a   ")},
      {"a fixed single column is aligned again to the line",
       {Line({{"abc", 5, Alignment::kLeft}}, Alignment::kCenter)},
       {.cpl = 11},
       kInit437 + L("01", "00", "00", "   abc     ")},
      {"ellipsis counts three places",
       {Line({{"Wait…", 0, Alignment::kRight}}, Alignment::kLeft)},
       {.cpl = 10},
       kInit437 + L("00", "00", "00", "   Wait...")},
      {"space of 0 lines writes one LF", {ir::SpaceBlock{0}, ir::SpaceBlock{3}}, {}, kInit437 + H("0a 0a 0a 0a")},
      {"drawer kick", {ir::DrawerBlock{}}, {}, kInit437 + H("1b 70 00 19 fa")},
      {"image", {ir::ImageBlock{H("ff 00 81 18"), 16, 2}}, {}, kInit437 + H("1d 76 30 00 02 00 02 00 ff 00 81 18 0a")},
      {"groups print their blocks unconditionally",
       {ir::IfBlock{"is_copy", {ir::EachBlock{"lines", {ir::SpaceBlock{1}, ir::DrawerBlock{}}}}}, ir::SpaceBlock{2}},
       {},
       kInit437 + H("0a 1b 70 00 19 fa 0a 0a")},
      {"raster-only printers take everything but text",
       {ir::SpaceBlock{1}, ir::CutBlock{}, ir::DrawerBlock{}, ir::BarcodeBlock{"itf", "12", true}},
       {.raster_only = true, .paper_cut_type = "partial"},
       kInit437 + H("0a 1d 56 01 1b 70 00 19 fa 1d 48 02 1d 68 50 1d 6b 46 02") + "12" + H("0a")},
      {"nothing is added at the end", {}, {}, kInit437},
  };
  for (const auto& c : cases) ExpectGolden(c);
}

// The first case puts a valid space block before the failing text, so it also shows that output
// due before the failure is not handed back.
TEST(EscposRenderTest, FailuresStopTheRenderAndReturnNoBytes) {
  // One byte over the limit: the two-byte length field must hold the payload plus 3, so 65535 - 3
  // = 65532 is the most that fits and this string has 65533.
  const std::string long_qr(0xFFFF - 2, 'A');
  struct Case {
    std::string name;
    Blocks blocks;
    RenderOptions options;
    // The exact error text, prefix included. A barcode type appears in it trimmed and in lower
    // case: " PDF417 " is reported as "pdf417".
    std::string want;
    // Also checked when false, so the other failures must not wrap ErrUnsupportedRune.
    bool unsupported_rune = false;
  } cases[] = {
      {"raster-only text", {ir::SpaceBlock{1}, Line({{"a", 0, Alignment::kLeft}})}, {.raster_only = true},
       "escpos: raster-only text rendering is outside primitive scope"},
      {"raster-only rule", {ir::RuleBlock{}}, {.raster_only = true},
       "escpos: raster-only text rendering is outside primitive scope"},
      {"qr payload outside the code page", {ir::QRBlock{"Билет", 6, 2}}, {},
       "escpos: unsupported rune for codepage: cp437 rune 'Б'", true},
      {"barcode data outside the code page", {ir::BarcodeBlock{"code39", "Ґ1", true}}, {.codepage = "cp866"},
       "escpos: unsupported rune for codepage: cp866 rune 'Ґ'", true},
      {"unknown barcode type", {ir::BarcodeBlock{" PDF417 ", "1", true}}, {},
       "escpos: unsupported barcode type \"pdf417\""},
      {"barcode of 256 bytes", {ir::BarcodeBlock{"code39", std::string(256, '1'), true}}, {},
       "escpos: barcode data too long"},
      {"qr payload beyond its two length bytes", {ir::QRBlock{long_qr, 6, 2}}, {},
       "escpos: qr payload of 65533 bytes exceeds 65532"},
      {"image without height", {ir::ImageBlock{"", 8, 0}}, {}, "escpos: image width and height are required"},
      {"image width off the byte grid", {ir::ImageBlock{"x", 12, 1}}, {},
       "escpos: image width must be aligned to 8 pixels"},
      {"image data short", {ir::ImageBlock{"x", 16, 1}}, {}, "escpos: image data size mismatch"},
      {"image too large for the raster command", {ir::ImageBlock{"", 8, 70000}}, {}, "escpos: image too large"},
      {"absurd line width", {ir::RuleBlock{}}, {.cpl = 5000}, "escpos: line width 5000 exceeds 4096 characters"},
      {"absurd column width", {Line({{"a", 0, Alignment::kLeft}, {"b", INT64_MAX, Alignment::kLeft}})}, {},
       "escpos: text line wider than 4096 characters"},
      {"absurd space", {ir::SpaceBlock{INT64_MAX}}, {}, "escpos: receipt exceeds 16777216 bytes"},
  };
  // The order of Render's own checks matters here: the 8 by 70000 image carries no data, so it
  // reports "too large" only if the dimensions are tested before the data size.
  for (const auto& c : cases) {
    auto got = Render(c.blocks, c.options);
    // This loop sits in the test body, so a failed assertion ends the whole test instead of
    // reading an error that is not there.
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().Text(), c.want) << c.name;
    EXPECT_EQ(got.error().Is(ErrUnsupportedRune), c.unsupported_rune) << c.name;
  }
}

TEST(EscposRenderTest, LimitsThatStillPrint) {
  auto barcode = Render({ir::BarcodeBlock{"code39", std::string(255, '1'), true}}, {});
  ASSERT_TRUE(barcode.has_value()) << barcode.error().Text();
  // The offset skips the reset prefix and two three-byte commands (digit position and height) to
  // reach the barcode header, whose last byte ff is the length 255, the most one byte can hold.
  EXPECT_EQ(barcode->substr(kInit437.size() + 6, 4), H("1d 6b 45 ff"));

  // The largest payload that fits: 65532 bytes plus 3 make 65535, which fills both length bytes as
  // ff ff.
  const std::string payload(0xFFFF - 3, 'A');
  auto qr = Render({ir::QRBlock{payload, 6, 2}}, {});
  ASSERT_TRUE(qr.has_value()) << qr.error().Text();
  EXPECT_NE(qr->find(H("1d 28 6b ff ff 31 50 30") + payload), std::string::npos);
}

TEST(EscposRenderTest, PrinterConfigGivesItsRenderOptions) {
  // Each value checked below differs from the RenderOptions default, so a field that is not
  // carried over makes the test fail.
  PrinterConfig config{.type = "tcp", .address = "127.0.0.1", .cpl = 42, .codepage = "cp866", .raster_only = true,
                       .paper_cut_type = "none"};
  RenderOptions options = config.RenderOptions();
  EXPECT_EQ(options.cpl, 42);
  EXPECT_EQ(options.codepage, "cp866");
  EXPECT_TRUE(options.raster_only);
  EXPECT_EQ(options.paper_cut_type, "none");
}

}  // namespace
}  // namespace tarvos::platform::receipt::escpos
