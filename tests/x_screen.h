// Reading an X server's screen and moving its windows, for black-box tests of
// velmira's window. Xlib stays inside x_screen.cpp: its macros clash with
// GoogleTest.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace tests {

class XScreen {
 public:
  // nullptr when the display cannot be opened.
  static std::unique_ptr<XScreen> Open(const std::string& display);
  ~XScreen();

  // 0xRRGGBB of the screen at (x, y).
  unsigned long Pixel(int x, int y) const;
  // Moves and resizes the shown top-level window with this title; false when none.
  bool MoveResizeWindow(const std::string& title, int x, int y, int width, int height) const;

  struct Rect {
    int x, y, width, height;
  };
  // Where the mapped top-level window with this title is; none when there is none.
  std::optional<Rect> WindowGeometry(const std::string& title) const;
  // Gives the window with this title the keyboard focus and types text into
  // it through the XTEST extension (printable ASCII, shifted where the
  // keyboard map needs it), then the key named by keysym when not empty
  // ("Return", "Escape"). False when there is no such window.
  bool Type(const std::string& title, const std::string& text, const std::string& keysym = "") const;

 private:
  explicit XScreen(void* display) : display_(display) {}
  void* display_;
};

}  // namespace tests
