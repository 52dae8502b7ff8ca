// The seam to the desktop's tray: an icon with a tooltip and a menu of items,
// check items and separators, sub-menus of check items, per-item click
// delivery, and an event loop with a ready and an exit callback. The real one
// is tray/ayatana; tests use a fake. Item and tray operations are safe from
// any thread; items live as long as their tray.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace velmira::tray {

// Hands an item's clicks to the one task that handles them. A click that
// arrives while that task is still busy with the previous one is dropped, so
// clicks never queue up. Safe from any thread.
class ClickQueue {
 public:
  // Gives a click to the waiting task; false (dropped) when none waits.
  bool Offer();
  // Blocks until the next click; false once the queue is closed.
  bool Wait();
  // Ends the clicks: Wait returns false from now on.
  void Close();
  // Blocks until a task waits for a click; false when the queue closed first.
  bool AwaitWaiter();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool waiting_ = false;
  bool pending_ = false;
  bool closed_ = false;
};

class MenuItem {
 public:
  virtual ~MenuItem() = default;
  virtual ClickQueue& Clicks() = 0;
  virtual bool Checked() const = 0;
  virtual void Check() = 0;
  virtual void Uncheck() = 0;
  virtual void Enable() = 0;
  virtual void Disable() = 0;
  virtual void Hide() = 0;
  // A check item at the end of this item's sub-menu.
  virtual MenuItem* AddSubMenuItemCheckbox(const std::string& title, const std::string& tooltip, bool checked) = 0;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Runs the event loop on the calling thread: on_ready on a thread of its
  // own once the icon exists, on_exit after the loop ended; then returns.
  virtual void Run(std::function<void()> on_ready, std::function<void()> on_exit) = 0;
  // The icon from the bytes of an icon file.
  virtual void SetIcon(const std::string& icon_file) = 0;
  virtual void SetTooltip(const std::string& text) = 0;
  virtual MenuItem* AddMenuItem(const std::string& title, const std::string& tooltip) = 0;
  virtual MenuItem* AddMenuItemCheckbox(const std::string& title, const std::string& tooltip, bool checked) = 0;
  virtual void AddSeparator() = 0;
  // Ends the loop and every item's clicks; more calls do nothing.
  virtual void Quit() = 0;
};

}  // namespace velmira::tray
