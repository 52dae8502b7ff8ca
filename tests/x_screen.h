// Reading an X server's screen and moving its windows, for black-box tests of
// velmira's window. Xlib stays inside x_screen.cpp: its macros clash with
// GoogleTest.
#pragma once

#include <memory>
#include <string>

namespace tests {

class XScreen {
 public:
  // nullptr when the display cannot be opened.
  static std::unique_ptr<XScreen> Open(const std::string& display);
  ~XScreen();

  // 0xRRGGBB of the screen at (x, y).
  unsigned long Pixel(int x, int y) const;
  // Moves and resizes the top-level window with this title; false when none.
  bool MoveResizeWindow(const std::string& title, int x, int y, int width, int height) const;

 private:
  explicit XScreen(void* display) : display_(display) {}
  void* display_;
};

}  // namespace tests
