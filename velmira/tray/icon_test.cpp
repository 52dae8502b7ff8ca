/*
 * Checks the generated icon byte by byte against a header written out by hand and a second,
 * independent drawing of the picture. ExpectedColor paints layers over each other instead of
 * choosing by condition, so a slip in the production drawing is unlikely to be repeated here. The
 * second test ties the top-down pixel array to the bottom-up file.
 */
#include "velmira/tray/icon.h"

#include <gtest/gtest.h>

namespace velmira::tray {
namespace {

// The cast to unsigned char keeps bytes from 0x80 up from being sign-extended and spoiling the
// higher bits.
uint32_t Le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The picture as described, written as a plain sequence of layers.
uint32_t ExpectedColor(int x, int y) {
  // Later layers win, so their order matters: the dark outline comes last because it lies over the
  // green fill.
  uint32_t c = 0;
  auto inside = [&](int x0, int y0, int x1, int y1) { return x >= x0 && x <= x1 && y >= y0 && y <= y1; };
  auto outline = [&](int x0, int y0, int x1, int y1) {
    return inside(x0, y0, x1, y1) && (x == x0 || x == x1 || y == y0 || y == y1);
  };
  if (inside(5, 7, 26, 10)) c = 0xFF2563EB;
  if (inside(5, 11, 26, 21)) c = 0xFF10B981;
  if (outline(4, 6, 27, 22)) c = 0xFFF5F8FA;
  if (inside(13, 23, 18, 25) || inside(9, 26, 22, 27)) c = 0xFFF5F8FA;
  if (outline(9, 12, 22, 18)) c = 0xFF0F172A;
  return c;
}

TEST(TrayIcon, EveryByteOfTheIconFile) {
  std::string icon = TrayIconBytes();
  ASSERT_EQ(icon.size(), 4286u);
  const unsigned char header[62] = {
      0, 0, 1, 0, 1, 0,                                // directory: reserved, icon, one image
      32, 32, 0, 0, 1, 0, 32, 0, 0xA8, 0x10, 0, 0, 22, 0, 0, 0,  // entry: 4264 bytes at 22
      40, 0, 0, 0, 32, 0, 0, 0, 64, 0, 0, 0, 1, 0, 32, 0,        // bitmap header
      0, 0, 0, 0, 0, 0x10, 0, 0,                                 // no compression, 4096 bytes
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(icon.substr(0, 62), std::string(reinterpret_cast<const char*>(header), 62));
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Row 31 of the picture is stored first: x=0, y=31 is at byte 62, and x=0, y=0 at 62 + 31 *
      // 32 * 4 = 4030.
      size_t at = 62 + static_cast<size_t>((31 - y) * 32 + x) * 4;  // bottom row first
      ASSERT_EQ(Le32(icon, at), ExpectedColor(x, y)) << "x=" << x << " y=" << y;
    }
  }
  // The mask starts at 62 + 4096 = 4158 and its 128 bytes run to the end of the file.
  EXPECT_EQ(icon.substr(4158), std::string(128, '\0')) << "the mask";
  // Spot checks in the file's own byte order: blue, green, red, alpha.
  size_t top_left_of_screen = 62 + static_cast<size_t>((31 - 6) * 32 + 4) * 4;
  EXPECT_EQ(icon.substr(top_left_of_screen, 4), "\xFA\xF8\xF5\xFF");
  size_t blue_band = 62 + static_cast<size_t>((31 - 8) * 32 + 6) * 4;
  EXPECT_EQ(icon.substr(blue_band, 4), "\xEB\x63\x25\xFF");
  EXPECT_EQ(icon.substr(62, 4), std::string(4, '\0')) << "bottom-left is transparent";
}

TEST(TrayIcon, PixelsTopDownMatchTheFile) {
  std::vector<uint32_t> pixels = TrayIconPixels();
  ASSERT_EQ(pixels.size(), 1024u);
  std::string icon = TrayIconBytes();
  EXPECT_EQ(pixels[12 * 32 + 9], 0xFF0F172Au) << "the inner rectangle is drawn over the green";
  EXPECT_EQ(pixels[15 * 32 + 15], 0xFF10B981u) << "inside the inner rectangle stays green";
  // The same pixel is looked up as row 15 in the array and as row 31 - 15 = 16 in the file.
  EXPECT_EQ(Le32(icon, 62 + static_cast<size_t>((31 - 15) * 32 + 15) * 4), pixels[15 * 32 + 15]);
}

}  // namespace
}  // namespace velmira::tray
