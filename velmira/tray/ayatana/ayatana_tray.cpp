/*
 * Runs a tray indicator and its GTK menu for callers on different threads. Public calls don't
 * touch GTK themselves: they pass a closure to Post, and one idle callback, Drain, runs the
 * closures in order on the thread inside gtk_main. Menu items are plain objects handed out at
 * once, while their widgets are made later by a queued Create. The tray's mutex guards the queue,
 * the item list and the quit flag; each item has its own mutex for its checked state. Run sets up
 * menu and indicator before entering the loop, so queued closures find both in place.
 */
#include "velmira/tray/ayatana/ayatana_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "velmira/logging/log.h"

namespace velmira::tray::ayatana {

class AyatanaTray::Item final : public MenuItem {
 public:
  Item(AyatanaTray* tray, bool checkable, bool checked) : tray_(tray), checkable_(checkable), checked_(checked) {}

  ClickQueue& Clicks() override { return clicks_; }
  bool Checked() const override {
    std::lock_guard lock(mu_);
    return checked_;
  }
  void Check() override { SetChecked(true); }
  void Uncheck() override { SetChecked(false); }
  void Enable() override {
    tray_->Post([this] { gtk_widget_set_sensitive(widget, TRUE); });
  }
  void Disable() override {
    tray_->Post([this] { gtk_widget_set_sensitive(widget, FALSE); });
  }
  void Hide() override {
    tray_->Post([this] { gtk_widget_hide(widget); });
  }
  MenuItem* AddSubMenuItemCheckbox(const std::string& title, const std::string& tooltip, bool checked) override {
    return tray_->NewItem(this, title, tooltip, true, checked);
  }

  // GTK thread.
  void Create(const std::string& title, const std::string& tooltip, GtkWidget* menu) {
    widget = checkable_ ? gtk_check_menu_item_new_with_label(title.c_str()) : gtk_menu_item_new_with_label(title.c_str());
    // Uses the current state, not the constructor's, so a Check or Uncheck made before the widget
    // existed already counts. The handler is connected afterwards.
    if (checkable_) ShowCheck(Checked());
    gtk_widget_set_tooltip_text(widget, tooltip.c_str());
    g_signal_connect(widget, "activate", G_CALLBACK(OnActivate), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_widget_show(widget);
  }
  // GTK thread: the sub-menu, made on first use.
  GtkWidget* Submenu() {
    if (submenu == nullptr) {
      submenu = gtk_menu_new();
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
      gtk_widget_show(submenu);
    }
    return submenu;
  }

  GtkWidget* widget = nullptr;   // GTK thread
  GtkWidget* submenu = nullptr;  // GTK thread

 private:
  // The state changes at once, so Checked() agrees with the caller straight away, while the
  // visible mark follows on the GTK thread. The item's lock is released before Post takes the
  // tray's, so the two are not held together here.
  void SetChecked(bool on) {
    {
      std::lock_guard lock(mu_);
      checked_ = on;
    }
    tray_->Post([this, on] { ShowCheck(on); });
  }
  // GTK thread. Setting the mark activates the item; that is not a click.
  void ShowCheck(bool on) {
    // GTK emits "activate" synchronously inside set_active, so raising the flag around that one
    // call is enough for OnActivate to recognise it.
    applying_ = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), on);
    applying_ = false;
  }
  // GTK thread. A check item toggles itself when clicked; its mark shows
  // only what the item's task decides, so the toggle is undone here.
  static void OnActivate(GtkMenuItem*, gpointer data) {
    auto* item = static_cast<Item*>(data);
    if (item->applying_) return;
    // GTK has already flipped the mark when this handler runs. Example: an unchecked item is
    // clicked, GTK shows it checked, Checked() is still false, and ShowCheck(false) clears the
    // mark. That emits a nested "activate", which returns at the applying_ test, so one click
    // makes one offer.
    if (item->checkable_) item->ShowCheck(item->Checked());
    (void)item->clicks_.Offer();  // dropped while the task is busy
  }

  AyatanaTray* tray_;
  const bool checkable_;
  mutable std::mutex mu_;
  bool checked_;
  bool applying_ = false;  // GTK thread
  ClickQueue clicks_;
};

AyatanaTray::AyatanaTray(std::string id) : id_(std::move(id)) {}

AyatanaTray::~AyatanaTray() {
  {
    // What is still queued would run after the tray is gone.
    std::lock_guard lock(mu_);
    // Drain clears the flag when it takes the batch, so the source id is used only while that
    // source is still pending.
    if (drain_scheduled_) g_source_remove(drain_source_);
  }
  if (indicator_ != nullptr) g_object_unref(indicator_);
  if (!icon_dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(icon_dir_, ec);  // a leftover PNG in a private directory harms nobody
  }
}

void AyatanaTray::Post(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  queued_.push_back(std::move(fn));
  // One idle source drains the queue, so the calls run in their order.
  if (!drain_scheduled_) drain_source_ = g_idle_add(reinterpret_cast<GSourceFunc>(&AyatanaTray::Drain), this);
  drain_scheduled_ = true;
}

int AyatanaTray::Drain(void* self) {
  auto* tray = static_cast<AyatanaTray*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(tray->mu_);
    // Taking the whole batch and clearing the flag in one locked step means a later Post schedules
    // a new source. The closures then run unlocked, so other threads can keep queueing and a
    // closure may itself call Post.
    batch.swap(tray->queued_);
    tray->drain_scheduled_ = false;
  }
  for (auto& fn : batch) fn();
  return G_SOURCE_REMOVE;
}

// Returns before the widget exists. That works because Create is queued before the caller gets the
// pointer, so whatever the caller does with the item lands behind it. The unique_ptr keeps the
// item's address stable while the vector grows. A non-null parent must be passed as an Item*,
// since it is cast back from void* to exactly that type.
AyatanaTray::Item* AyatanaTray::NewItem(void* parent, const std::string& title, const std::string& tooltip,
                                        bool checkable, bool checked) {
  Item* item = nullptr;
  {
    std::lock_guard lock(mu_);
    items_.push_back(std::make_unique<Item>(this, checkable, checked));
    item = items_.back().get();
    // Quit closes only the items it finds in the list, so one added afterwards is closed here.
    if (quit_) item->Clicks().Close();
  }
  Post([this, item, parent = static_cast<Item*>(parent), title, tooltip] {
    item->Create(title, tooltip, parent != nullptr ? parent->Submenu() : GTK_WIDGET(menu_));
  });
  return item;
}

// on_ready gets its own thread because this one is busy in gtk_main. The join makes on_exit wait
// until on_ready has returned, so an on_ready that never returns keeps Run from finishing.
void AyatanaTray::Run(std::function<void()> on_ready, std::function<void()> on_exit) {
  menu_ = gtk_menu_new();
  auto* indicator = app_indicator_new(id_.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  indicator_ = indicator;
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(indicator, GTK_MENU(menu_));
  gtk_widget_show(GTK_WIDGET(menu_));
  std::thread ready(std::move(on_ready));
  gtk_main();
  ready.join();
  on_exit();
}

// icon_file holds the bytes of an icon file, not a path. They are decoded, saved as a PNG, and the
// indicator is given that PNG's path.
void AyatanaTray::SetIcon(const std::string& icon_file) {
  Post([this, icon_file] {
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("ico", &error);
    // The chain stops at the first step that fails, leaving its reason in error for the log line
    // below. The pixbuf belongs to the loader, so releasing the loader at the end is enough.
    bool loaded = loader != nullptr &&
                  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon_file.data()), icon_file.size(),
                                          &error) &&
                  gdk_pixbuf_loader_close(loader, &error);
    GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    std::string png;
    if (pixbuf != nullptr && icon_dir_.empty()) {
      // A directory of our own, so that nobody else can swap the picture.
      const char* runtime = g_get_user_runtime_dir();
      std::string pattern = (std::filesystem::path(runtime) / "velmira-tray-XXXXXX").string();
      // mkdtemp replaces the X's in pattern in place. The directory is kept in icon_dir_, so later
      // icons reuse it and overwrite the same file.
      if (::mkdtemp(pattern.data()) != nullptr) icon_dir_ = pattern;
    }
    if (pixbuf != nullptr && !icon_dir_.empty()) {
      png = (std::filesystem::path(icon_dir_) / "velmira.png").string();
      if (!gdk_pixbuf_save(pixbuf, png.c_str(), "png", &error, nullptr)) png.clear();
    }
    if (!png.empty()) {
      app_indicator_set_icon_full(static_cast<AppIndicator*>(indicator_), png.c_str(), "Velmira");
    } else {
      logging::Logf("tray icon failed: {}", error != nullptr ? error->message : "no private directory for the icon");
    }
    if (error != nullptr) g_error_free(error);
    if (loader != nullptr) g_object_unref(loader);
  });
}

void AyatanaTray::SetTooltip(const std::string& text) {
  Post([this, text] { app_indicator_set_title(static_cast<AppIndicator*>(indicator_), text.c_str()); });
}

MenuItem* AyatanaTray::AddMenuItem(const std::string& title, const std::string& tooltip) {
  return NewItem(nullptr, title, tooltip, false, false);
}

MenuItem* AyatanaTray::AddMenuItemCheckbox(const std::string& title, const std::string& tooltip, bool checked) {
  return NewItem(nullptr, title, tooltip, true, checked);
}

void AyatanaTray::AddSeparator() {
  Post([this] {
    GtkWidget* separator = gtk_separator_menu_item_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), separator);
    gtk_widget_show(separator);
  });
}

// Only the first call has an effect. Closures queued earlier still run, because gtk_main_quit goes
// through the same queue.
void AyatanaTray::Quit() {
  {
    std::lock_guard lock(mu_);
    if (quit_) return;
    quit_ = true;
    for (auto& item : items_) item->Clicks().Close();
  }
  Post([] { gtk_main_quit(); });
}

}  // namespace velmira::tray::ayatana
