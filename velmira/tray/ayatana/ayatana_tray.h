// The tray on the desktop: an application indicator (libayatana-appindicator,
// exported over D-Bus to the panel, or a status icon where the panel has none)
// with a GTK menu. The icon file is shown from a PNG written to a private
// runtime directory. Run is the GTK main loop and runs on the GTK thread (the
// main thread, after gtk_init); every other operation may come from any thread
// and reaches GTK by queueing, in the order of the calls.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velmira/tray/tray.h"

namespace velmira::tray::ayatana {

class AyatanaTray final : public Tray {
 public:
  // id: the indicator's name on the bus.
  explicit AyatanaTray(std::string id);
  ~AyatanaTray() override;  // removes the icon's directory
  AyatanaTray(const AyatanaTray&) = delete;
  AyatanaTray& operator=(const AyatanaTray&) = delete;

  void Run(std::function<void()> on_ready, std::function<void()> on_exit) override;
  void SetIcon(const std::string& icon_file) override;
  void SetTooltip(const std::string& text) override;
  MenuItem* AddMenuItem(const std::string& title, const std::string& tooltip) override;
  MenuItem* AddMenuItemCheckbox(const std::string& title, const std::string& tooltip, bool checked) override;
  void AddSeparator() override;
  void Quit() override;

  class Item;

 private:
  friend class Item;
  // Runs fn on the GTK thread after everything queued before it.
  void Post(std::function<void()> fn);
  static int Drain(void* self);
  Item* NewItem(void* parent_menu_slot, const std::string& title, const std::string& tooltip, bool checkable,
                bool checked);

  std::string id_;
  void* indicator_ = nullptr;  // AppIndicator, GTK thread
  void* menu_ = nullptr;       // GtkMenu, GTK thread
  std::string icon_dir_;       // GTK thread

  std::mutex mu_;
  std::deque<std::function<void()>> queued_;
  bool drain_scheduled_ = false;
  unsigned drain_source_ = 0;
  bool quit_ = false;
  std::vector<std::unique_ptr<Item>> items_;
};

}  // namespace velmira::tray::ayatana
