/*
 * Draws a small screen-on-a-stand picture from rectangles and packs it into an icon file in
 * memory. TrayIconPixels decides the colour of each pixel, and TrayIconBytes writes the headers,
 * then those pixels, then the mask. Both work from constants alone, so the result is the same on
 * each call.
 */
#include "velmira/tray/icon.h"

namespace velmira::tray {
namespace {

constexpr uint32_t kLight = 0xFFF5F8FA;
constexpr uint32_t kBlue = 0xFF2563EB;
constexpr uint32_t kGreen = 0xFF10B981;
constexpr uint32_t kDark = 0xFF0F172A;

void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

// Writes the low byte first whatever the host's byte order: 4264 (0x10A8) becomes A8 10 00 00.
void Put32(std::string& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xFF);
}

struct Box {
  int x0, y0, x1, y1;  // inclusive
  bool Contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
  bool OnEdge(int x, int y) const { return Contains(x, y) && (x == x0 || x == x1 || y == y0 || y == y1); }
};

}  // namespace

std::vector<uint32_t> TrayIconPixels() {
  const Box screen{4, 6, 27, 22}, stand{13, 23, 18, 25}, base{9, 26, 22, 27}, inner{9, 12, 22, 18};
  std::vector<uint32_t> pixels(kIconSize * kIconSize, 0);
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      uint32_t& p = pixels[y * kIconSize + x];
      // Order decides the colour: the screen's edge is tested before its inside, so the fill can't
      // cover the frame. Pixels in no box stay 0, fully transparent.
      if (screen.OnEdge(x, y) || stand.Contains(x, y) || base.Contains(x, y)) p = kLight;
      else if (screen.Contains(x, y)) p = y <= 10 ? kBlue : kGreen;
      if (inner.OnEdge(x, y)) p = kDark;  // drawn last
    }
  }
  return pixels;
}

std::string TrayIconBytes() {
  constexpr uint32_t kPixelBytes = kIconSize * kIconSize * 4;
  // One bit per pixel: 1024 / 8 = 128 bytes. A 32-pixel row fills exactly 4 bytes, so no row
  // padding is needed.
  constexpr uint32_t kMaskBytes = kIconSize * kIconSize / 8;
  constexpr uint32_t kHeaderBytes = 40;
  std::string out;
  out.reserve(kIconFileSize);
  Put16(out, 0);  // icon directory
  Put16(out, 1);
  Put16(out, 1);
  out += static_cast<char>(kIconSize);  // directory entry
  out += static_cast<char>(kIconSize);
  out += '\0';
  out += '\0';
  Put16(out, 1);
  Put16(out, 32);
  // 40 + 4096 + 128 = 4264 bytes of image, starting at 22, after the 6-byte directory and 16-byte
  // entry. Together that is 4286, kIconFileSize.
  Put32(out, kHeaderBytes + kPixelBytes + kMaskBytes);
  Put32(out, 22);
  Put32(out, kHeaderBytes);  // bitmap header; the height counts colour and mask halves
  Put32(out, kIconSize);
  Put32(out, kIconSize * 2);
  Put16(out, 1);
  Put16(out, 32);
  Put32(out, 0);
  Put32(out, kPixelBytes);
  for (int i = 0; i < 4; ++i) Put32(out, 0);
  std::vector<uint32_t> pixels = TrayIconPixels();
  for (int y = kIconSize - 1; y >= 0; --y) {
    for (int x = 0; x < kIconSize; ++x) Put32(out, pixels[y * kIconSize + x]);  // BGRA in little-endian order
  }
  out.append(kMaskBytes, '\0');
  return out;
}

}  // namespace velmira::tray
