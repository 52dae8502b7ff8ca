// Reading an X server's screen and moving its windows, for black-box tests of
// velmira's window. Xlib stays inside x_screen.cpp: its macros clash with
// GoogleTest.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tests {

class XScreen {
 public:
  // nullptr when the display cannot be opened.
  static std::unique_ptr<XScreen> Open(const std::string& display);
  ~XScreen();

  // 0xRRGGBB of the screen at (x, y).
  unsigned long Pixel(int x, int y) const;
  // The window with a title is the topmost shown top-level window of that title.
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
  // The same into every shown window with this title (which of two is on top
  // depends on which helper came up first); how many there were.
  int TypeIntoEach(const std::string& title, const std::string& text, const std::string& keysym = "") const;

 private:
  explicit XScreen(void* display) : display_(display) {}
  void* display_;
};

// Another client that maps and destroys small windows as fast as the server
// takes them, until it goes: windows that vanish under a lookup.
class WindowChurn {
 public:
  explicit WindowChurn(const std::string& display);
  ~WindowChurn();
  bool Running() const { return display_ != nullptr; }
  int Cycles() const { return cycles_; }

 private:
  void* display_;
  std::atomic<bool> stop_{false};
  std::atomic<int> cycles_{0};
  std::thread thread_;
};

}  // namespace tests
