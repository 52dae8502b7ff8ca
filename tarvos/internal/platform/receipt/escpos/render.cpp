/*
 * Turns a tree of receipt blocks into one string of ESC/POS bytes. The options are normalized
 * once, then the walk starts with a printer reset and the code page choice and visits the blocks
 * in document order, going into groups as it meets them. Each leaf block appends its commands to
 * one shared buffer. Text lines, QR codes and barcodes are encoded before their first byte is
 * appended, and text lines and QR codes put back the styles they set. The first failing block ends
 * the render with an error instead of bytes.
 */
#include "tarvos/internal/platform/receipt/escpos/render.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "platform/errors/quote.h"
#include "platform/text/text.h"
#include "tarvos/internal/platform/receipt/escpos/codepage.h"
#include "tarvos/internal/platform/receipt/layout/layout.h"

namespace tarvos::platform::receipt::escpos {
namespace {

using ::platform::Fail;
using ::platform::Status;

enum class Cut { kFull, kPartial, kNone };

// Unknown and missing names mean a full cut, so only "partial" and "none" change anything.
Cut NormalizeCut(std::string_view type) {
  std::string cut = ::platform::text::AsciiLower(::platform::text::TrimSpace(type));
  if (cut == "none") return Cut::kNone;
  if (cut == "partial") return Cut::kPartial;
  return Cut::kFull;
}

char AlignByte(ir::Alignment alignment) {
  switch (alignment) {
    case ir::Alignment::kRight: return 0x02;
    case ir::Alignment::kCenter: return 0x01;
    case ir::Alignment::kLeft: break;
  }
  return 0x00;
}

// The low half of the byte scales the height and the high half the width: 0x11 doubles both, while
// 0x01 doubles the height and leaves the width alone.
char SizeByte(ir::Font font) {
  switch (font) {
    case ir::Font::kDouble: return 0x11;
    case ir::Font::kSmaller: return 0x01;
    case ir::Font::kNormal: break;
  }
  return 0x00;
}

// These codes belong to the form of the barcode command that takes a length byte before the data
// instead of a closing NUL, which is why the writer sends the size.
std::optional<char> BarcodeFunction(std::string_view type) {
  std::string name = ::platform::text::AsciiLower(::platform::text::TrimSpace(type));
  if (name == "upca") return 0x41;
  if (name == "upce") return 0x42;
  if (name == "ean13") return 0x43;
  if (name == "ean8") return 0x44;
  if (name == "code39") return 0x45;
  if (name == "itf") return 0x46;
  if (name == "codabar") return 0x47;
  return std::nullopt;
}

// Low byte first: 303 is 0x012F and goes out as 2F 01. Higher bits are dropped, so callers check
// the range beforehand.
void PutLE16(std::string& out, int64_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

// The store-data command carries the payload length plus 3 in two bytes.
constexpr size_t kMaxQRPayload = 0xFFFF - 3;

class Renderer {
 public:
  explicit Renderer(const RenderOptions& options)
      : width_(layout::NormalizeCPL(options.cpl)),
        cut_(NormalizeCut(options.paper_cut_type)),
        raster_only_(options.raster_only),
        codepage_(NormalizeCodepage(options.codepage)) {}

  ::platform::Result<std::string> Run(const ir::Blocks& blocks) {
    if (width_ > kMaxLineWidth) {
      return Fail(fmt::format("escpos: line width {} exceeds {} characters", width_, kMaxLineWidth));
    }
    out_ = "\x1b\x40";
    // The cp437 command ends in a NUL byte, so its length is given; without it the view would stop
    // after two bytes.
    out_ += codepage_ == Codepage::kCP866 ? std::string_view("\x1b\x74\x11") : std::string_view("\x1b\x74\x00", 3);
    // Groups nest as deep as the template does; walk them with a stack of our own.
    std::vector<std::pair<const ir::Blocks*, size_t>> stack{{&blocks, 0}};
    while (!stack.empty()) {
      auto& [list, next] = stack.back();
      if (next == list->size()) {
        stack.pop_back();
        continue;
      }
      // The index is advanced before a group is pushed, because pushing may move the stack's
      // storage and leave list and next dangling. It also makes the walk resume after the group
      // once that is done.
      const ir::Block& block = (*list)[next++];
      if (const auto* group = std::get_if<ir::IfBlock>(&block)) {
        stack.emplace_back(&group->blocks, 0);
        continue;
      }
      if (const auto* group = std::get_if<ir::EachBlock>(&block)) {
        stack.emplace_back(&group->blocks, 0);
        continue;
      }
      if (auto status = std::visit([this](const auto& b) { return Write(b); }, block); !status) {
        return Fail(status.error());
      }
      if (out_.size() > kMaxReceiptBytes) {
        return Fail(fmt::format("escpos: receipt exceeds {} bytes", kMaxReceiptBytes));
      }
    }
    return std::move(out_);
  }

 private:
  Status Write(const ir::TextBlock& block) {
    int64_t width = layout::TextCPL(width_, block.font);
    for (const ir::TextLine& text_line : block.lines) {
      std::vector<ir::Column> columns = text_line.columns;
      // Done on a copy and before the layout, since a replacement can change the length: U+2026
      // becomes three characters, and the columns must fit what is printed.
      for (ir::Column& column : columns) column.text = PrintableText(column.text, codepage_);
      // Fixed widths come from the template; one absurd width must not build a huge line.
      int64_t total = 0;
      for (int64_t w : layout::ColumnWidths(columns, width)) {
        // Compares with the room left instead of adding first, so a huge width cannot overflow the
        // sum.
        if (w > kMaxLineWidth - total) {
          return Fail(fmt::format("escpos: text line wider than {} characters", kMaxLineWidth));
        }
        total += w;
      }
      std::string text = layout::RenderColumns(columns, width);
      // A lone column is placed within the full width by the block's alignment; several columns
      // keep the places the column layout gave them.
      if (columns.size() == 1) text = layout::Align(text, width, block.alignment);
      if (auto status = Line(text, block.alignment, block.font, block.bold); !status) return status;
    }
    return {};
  }

  Status Write(const ir::RuleBlock&) {
    // Going through Line means a raster-only printer refuses a rule just as it refuses text.
    return Line(std::string(static_cast<size_t>(width_), '-'), ir::Alignment::kLeft, ir::Font::kNormal, false);
  }

  Status Write(const ir::SpaceBlock& block) {
    int64_t lines = block.lines <= 0 ? 1 : block.lines;
    // Checked before appending, so a huge count allocates nothing. Run's check after each earlier
    // block keeps the buffer within the limit, so the subtraction does not wrap.
    if (static_cast<uint64_t>(lines) > kMaxReceiptBytes - out_.size()) {
      return Fail(fmt::format("escpos: receipt exceeds {} bytes", kMaxReceiptBytes));
    }
    out_.append(static_cast<size_t>(lines), '\n');
    return {};
  }

  Status Write(const ir::CutBlock& block) {
    if (cut_ == Cut::kNone) return {};
    // Either side can ask for a partial cut: a block marked partial gets one even on a printer set
    // to full.
    bool partial = block.partial || cut_ == Cut::kPartial;
    out_ += "\x1d\x56";
    out_ += partial ? '\x01' : '\x00';
    return {};
  }

  Status Write(const ir::DrawerBlock&) {
    // The length is given because the third byte is NUL.
    out_.append("\x1b\x70\x00\x19\xfa", 5);
    return {};
  }

  Status Write(const ir::QRBlock& block) {
    auto payload = Encode(block.payload, codepage_);
    if (!payload) return Fail(payload.error());
    if (payload->size() > kMaxQRPayload) {
      return Fail(fmt::format("escpos: qr payload of {} bytes exceeds {}", payload->size(), kMaxQRPayload));
    }
    // Sizes below 1 take the default of 6 and sizes above 8 are held at 8, so 0 gives 6 and 12
    // gives 8.
    int64_t size = block.size < 1 ? 6 : block.size > 8 ? 8 : block.size;
    out_.append("\x1b\x61\x01", 3);
    out_.append("\x1d\x28\x6b\x04\x00\x31\x41", 7);
    out_ += block.model == 1 ? '\x31' : '\x32';
    out_ += '\x00';
    out_.append("\x1d\x28\x6b\x03\x00\x31\x43", 7);
    out_ += static_cast<char>(size);
    out_.append("\x1d\x28\x6b\x03\x00\x31\x45\x30", 8);
    out_.append("\x1d\x28\x6b", 3);
    // The 3 counts the bytes between this length and the payload, so 300 payload bytes are
    // announced as 303.
    PutLE16(out_, static_cast<int64_t>(payload->size()) + 3);
    out_.append("\x31\x50\x30", 3);
    out_ += *payload;
    // Prints the symbol stored just before, so it has to follow the model, size and data commands.
    out_.append("\x1d\x28\x6b\x03\x00\x31\x51\x30", 8);
    out_.append("\x1b\x61\x00", 3);
    return {};
  }

  Status Write(const ir::BarcodeBlock& block) {
    auto function = BarcodeFunction(block.type);
    if (!function) {
      return Fail("escpos: unsupported barcode type " +
                  ::platform::Quote(::platform::text::AsciiLower(::platform::text::TrimSpace(block.type))));
    }
    auto data = Encode(block.data, codepage_);
    if (!data) return Fail(data.error());
    // The size is sent in a single byte below, which ends at 255.
    if (data->size() > 255) return Fail("escpos: barcode data too long");
    out_.append("\x1d\x48", 2);
    out_ += block.hri ? '\x02' : '\x00';
    out_.append("\x1d\x68\x50", 3);
    out_.append("\x1d\x6b", 2);
    out_ += *function;
    out_ += static_cast<char>(data->size());
    out_ += *data;
    out_ += '\n';
    return {};
  }

  Status Write(const ir::ImageBlock& block) {
    if (block.width <= 0 || block.height <= 0) return Fail("escpos: image width and height are required");
    if (block.width % 8 != 0) return Fail("escpos: image width must be aligned to 8 pixels");
    // The raster command carries both sizes in two bytes each.
    if (block.width / 8 > 0xFFFF || block.height > 0xFFFF) return Fail("escpos: image too large");
    // One bit per pixel: 384 by 100 pixels need 38400 / 8 = 4800 bytes. The printer reads as many
    // bytes as the sizes announce, so a mismatch would make it take later commands for pixels, or
    // pixels for commands.
    if (static_cast<int64_t>(block.data.size()) != block.height * block.width / 8) {
      return Fail("escpos: image data size mismatch");
    }
    out_.append("\x1d\x76\x30\x00", 4);
    PutLE16(out_, block.width / 8);
    PutLE16(out_, block.height);
    out_ += block.data;
    out_ += '\n';
    return {};
  }

  // Groups are walked by Run; these are never reached.
  Status Write(const ir::IfBlock&) { return {}; }
  // The overloads must exist all the same, because std::visit needs a call that compiles for every
  // kind of block.
  Status Write(const ir::EachBlock&) { return {}; }

  Status Line(std::string_view text, ir::Alignment alignment, ir::Font font, bool bold) {
    if (raster_only_) return Fail("escpos: raster-only text rendering is outside primitive scope");
    auto encoded = Encode(text, codepage_);
    if (!encoded) return Fail(encoded.error());
    out_.append("\x1b\x61", 2);
    out_ += AlignByte(alignment);
    out_.append("\x1b\x45", 2);
    out_ += bold ? '\x01' : '\x00';
    out_.append("\x1d\x21", 2);
    out_ += SizeByte(font);
    out_ += *encoded;
    // The line feed comes first because the printer accepts a new alignment only at the start of a
    // line. Size, bold and alignment then return to their defaults, so the next block starts
    // plain.
    out_.append("\x0a\x1d\x21\x00\x1b\x45\x00\x1b\x61\x00", 10);
    return {};
  }

  int64_t width_;
  Cut cut_;
  bool raster_only_;
  Codepage codepage_;
  std::string out_;
};

}  // namespace

::platform::Result<std::string> Render(const ir::Blocks& blocks, const RenderOptions& options) {
  return Renderer(options).Run(blocks);
}

}  // namespace tarvos::platform::receipt::escpos
