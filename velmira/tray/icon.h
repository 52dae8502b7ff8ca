// The tray icon: a 32x32 icon file with one 32-bit image (a screen on a
// stand, in blue and green), built in memory, and its pixels for toolkits that
// want an image instead of an icon file. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmira::tray {

inline constexpr int kIconSize = 32;
inline constexpr size_t kIconFileSize = 4286;

// The icon file: directory, one entry, the bitmap header, the pixels bottom row
// first in blue, green, red, alpha order, and an all-zero mask.
std::string TrayIconBytes();

// The picture as 0xAARRGGBB values, row by row from the top.
std::vector<uint32_t> TrayIconPixels();

}  // namespace velmira::tray
