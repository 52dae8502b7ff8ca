// The receipt's intermediate form: the blocks a template turns into and the
// printer renderer turns into bytes. Plain values that own their fields and
// lists, nothing shared between blocks; safe to copy and read from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvos::platform::receipt::ir {

enum class Alignment { kLeft, kRight, kCenter };
enum class Font { kNormal, kDouble, kSmaller };

// "left", "right", "center" and back; the parse takes the exact lower-case word.
std::string_view Name(Alignment alignment);
std::optional<Alignment> ParseAlignment(std::string_view text);
// "normal", "double", "smaller" and back.
std::string_view Name(Font font);
std::optional<Font> ParseFont(std::string_view text);

// Bounds the template parser keeps to. No paper is this wide and no receipt
// feeds this much, so a renderer that clamps to them loses nothing real.
inline constexpr int64_t kMaxColumnWidth = 1024;
inline constexpr int64_t kMaxSpaceLines = 255;

// One column of a printed line; width 0 lays it out automatically.
struct Column {
  std::string text;
  int64_t width = 0;
  Alignment align = Alignment::kLeft;

  friend bool operator==(const Column&, const Column&) = default;
};

// One printed line.
struct TextLine {
  std::vector<Column> columns;

  friend bool operator==(const TextLine&, const TextLine&) = default;
};

struct TextBlock {
  std::vector<TextLine> lines;
  Alignment alignment = Alignment::kLeft;
  Font font = Font::kNormal;
  bool bold = false;

  friend bool operator==(const TextBlock&, const TextBlock&) = default;
};

// A full-width rule of dashes.
struct RuleBlock {
  friend bool operator==(const RuleBlock&, const RuleBlock&) = default;
};

// That many empty lines.
struct SpaceBlock {
  int64_t lines = 1;

  friend bool operator==(const SpaceBlock&, const SpaceBlock&) = default;
};

struct CutBlock {
  bool partial = false;

  friend bool operator==(const CutBlock&, const CutBlock&) = default;
};

// Cash drawer kick.
struct DrawerBlock {
  friend bool operator==(const DrawerBlock&, const DrawerBlock&) = default;
};

struct QRBlock {
  std::string payload;
  int64_t size = 0;  // module size; 0 lets the renderer choose
  int64_t model = 2;

  friend bool operator==(const QRBlock&, const QRBlock&) = default;
};

// A one-dimensional barcode; hri prints the human-readable digits under it.
struct BarcodeBlock {
  std::string type;
  std::string data;
  bool hri = true;

  friend bool operator==(const BarcodeBlock&, const BarcodeBlock&) = default;
};

// A raster image: one bit per dot, rows of width / 8 bytes.
struct ImageBlock {
  std::string data;
  int64_t width = 0;   // dots
  int64_t height = 0;  // dots

  friend bool operator==(const ImageBlock&, const ImageBlock&) = default;
};

struct Block;

// A group printed when the value of the data key expr is true.
struct IfBlock {
  std::string expr;
  std::vector<Block> blocks;

  friend bool operator==(const IfBlock&, const IfBlock&);
};

// A group printed once per element of the list under the data key.
struct EachBlock {
  std::string key;
  std::vector<Block> blocks;

  friend bool operator==(const EachBlock&, const EachBlock&);
};

using BlockKind = std::variant<TextBlock, RuleBlock, SpaceBlock, CutBlock, DrawerBlock, QRBlock,
                               BarcodeBlock, ImageBlock, IfBlock, EachBlock>;

// The closed family of block kinds. It is the variant itself, so std::visit,
// std::get_if and std::holds_alternative work on it directly.
struct Block : BlockKind {
  using BlockKind::BlockKind;
  using BlockKind::operator=;

  friend bool operator==(const Block& a, const Block& b) {
    return static_cast<const BlockKind&>(a) == static_cast<const BlockKind&>(b);
  }
};

using Blocks = std::vector<Block>;

inline bool operator==(const IfBlock& a, const IfBlock& b) {
  return a.expr == b.expr && a.blocks == b.blocks;
}
inline bool operator==(const EachBlock& a, const EachBlock& b) {
  return a.key == b.key && a.blocks == b.blocks;
}

// The kind's type name ("TextBlock", "QRBlock", ...), for messages and test output.
std::string_view KindName(const Block& block);

// A one-column text line, the common case of code that builds blocks directly.
TextBlock Text(std::string text, Alignment alignment = Alignment::kLeft, Font font = Font::kNormal,
               bool bold = false);

}  // namespace tarvos::platform::receipt::ir
