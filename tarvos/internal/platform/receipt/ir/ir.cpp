/*
 * Translates alignments, fonts and block kinds into fixed words, parses the alignment and font
 * words back, and builds a one-line text block. Name and the matching parse function must use the
 * same spellings, or a value no longer survives the round trip. The functions share no state.
 */
#include "tarvos/internal/platform/receipt/ir/ir.h"

#include <utility>

namespace tarvos::platform::receipt::ir {

std::string_view Name(Alignment alignment) {
  switch (alignment) {
    case Alignment::kLeft:
      return "left";
    case Alignment::kRight:
      return "right";
    case Alignment::kCenter:
      return "center";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast; it then counts as
  // left.
  return "left";
}

std::optional<Alignment> ParseAlignment(std::string_view text) {
  if (text == "left") return Alignment::kLeft;
  if (text == "right") return Alignment::kRight;
  if (text == "center") return Alignment::kCenter;
  // There is no trimming or case folding, so "Left" and " left" end here as well.
  return std::nullopt;
}

std::string_view Name(Font font) {
  switch (font) {
    case Font::kNormal:
      return "normal";
    case Font::kDouble:
      return "double";
    case Font::kSmaller:
      return "smaller";
  }
  return "normal";
}

std::optional<Font> ParseFont(std::string_view text) {
  if (text == "normal") return Font::kNormal;
  if (text == "double") return Font::kDouble;
  if (text == "smaller") return Font::kSmaller;
  return std::nullopt;
}

namespace {

// Has one overload per alternative of the variant and no catch-all, so a kind added to BlockKind
// without a name here fails to compile in std::visit.
struct KindNamer {
  std::string_view operator()(const TextBlock&) const { return "TextBlock"; }
  std::string_view operator()(const RuleBlock&) const { return "RuleBlock"; }
  std::string_view operator()(const SpaceBlock&) const { return "SpaceBlock"; }
  std::string_view operator()(const CutBlock&) const { return "CutBlock"; }
  std::string_view operator()(const DrawerBlock&) const { return "DrawerBlock"; }
  std::string_view operator()(const QRBlock&) const { return "QRBlock"; }
  std::string_view operator()(const BarcodeBlock&) const { return "BarcodeBlock"; }
  std::string_view operator()(const ImageBlock&) const { return "ImageBlock"; }
  std::string_view operator()(const IfBlock&) const { return "IfBlock"; }
  std::string_view operator()(const EachBlock&) const { return "EachBlock"; }
};

}  // namespace

// The view points at a string literal, so it stays valid after the block is gone.
std::string_view KindName(const Block& block) { return std::visit(KindNamer{}, block); }

TextBlock Text(std::string text, Alignment alignment, Font font, bool bold) {
  TextBlock block;
  // Width 0 leaves the column automatic, so as the only one it gets the whole line; column and
  // block receive the same alignment.
  block.lines.push_back(TextLine{{Column{std::move(text), 0, alignment}}});
  block.alignment = alignment;
  block.font = font;
  block.bold = bold;
  return block;
}

}  // namespace tarvos::platform::receipt::ir
