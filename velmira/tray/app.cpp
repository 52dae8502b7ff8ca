/*
 * Connects the tray menu to the display controller, the configuration file and the autostart
 * setting. OnTrayReady creates the display, builds the menu and starts a thread per clickable
 * item, which waits on that item's click queue and runs its handler. The threads are kept in
 * tasks_ under mu_, and once quitting_ is set no more are added. Quit ends the loop from outside,
 * and Finish then joins the threads and closes the display. Finish can return only after the click
 * queues have ended, so the tray must have quit first.
 */
#include "velmira/tray/app.h"

#include "platform/errors/quote.h"
#include "velmira/logging/log.h"
#include "velmira/logging/panic.h"
#include "velmira/tray/icon.h"
#include "velmira/tray/menus.h"

namespace velmira::tray {

using logging::Log;
using logging::Logf;

void CheckOnly(MenuItem* item, const std::vector<MenuItem*>& items) {
  for (MenuItem* other : items) {
    if (other == item) {
      other->Check();
    } else {
      other->Uncheck();
    }
  }
}

TrayApplication::TrayApplication(TrayDeps deps) : deps_(std::move(deps)) {
  // This context is handed to the URL dialog; cancelling it is how Quit and Finish end a dialog
  // that is still open.
  std::tie(ctx_, cancel_) = platform::Context::WithCancel(platform::Context::Background());
}

TrayApplication::~TrayApplication() { Finish(); }

void TrayApplication::Run(bool auto_start) {
  deps_.tray->Run(
      [this, auto_start] { logging::RecoverAndLogPanic("tray ready", [&] { OnTrayReady(auto_start); }); },
      [] { logging::RecoverAndLogPanic("tray exit", [] { Log("tray exit callback"); }); });
}

void TrayApplication::Quit() {
  Display* display = nullptr;
  {
    std::lock_guard lock(mu_);
    quitting_ = true;
    // The pointer is read under the lock but Close runs without it, because Close waits for the
    // display's tasks and mu_ should not be held that long. It is null when the tray is not ready
    // yet; OnTrayReady then sees quitting_ and stops.
    display = display_.get();
  }
  cancel_();
  if (display != nullptr) display->Close();
  deps_.tray->Quit();
}

void TrayApplication::Finish() {
  std::vector<std::thread> tasks;
  {
    std::lock_guard lock(mu_);
    quitting_ = true;
    // Taking the list out lets the joins run without mu_. A second call, such as the destructor's
    // after an explicit Finish, finds no threads left to join.
    tasks.swap(tasks_);
  }
  cancel_();
  for (auto& t : tasks) t.join();
  // Closed after the joins, so no menu handler is still using the display.
  if (display_) display_->Close();
}

void TrayApplication::Spawn(std::string label, std::function<void()> body) {
  std::lock_guard lock(mu_);
  // The check and the append share one lock, so a thread is either in the list that Finish takes
  // or never started. A body that comes too late is dropped silently.
  if (quitting_) return;
  tasks_.emplace_back([label = std::move(label), body = std::move(body)] { logging::RecoverAndLogPanic(label, body); });
}

void TrayApplication::SpawnClickTask(std::string label, MenuItem* item, std::function<void()> handle) {
  // Clicks of one item are handled one after another on its own thread, and a slow handler holds
  // up only that item. Wait returns false when the clicks end, which ends the thread.
  Spawn(std::move(label), [item, handle = std::move(handle)] {
    while (item->Clicks().Wait()) handle();
  });
}

void TrayApplication::OnTrayReady(bool auto_start) {
  Log("tray ready");
  Tray& tray = *deps_.tray;
  tray.SetIcon(TrayIconBytes());
  tray.SetTooltip(std::string(kTrayTooltip));
  {
    auto display = deps_.new_display();
    std::lock_guard lock(mu_);
    // A quit that came before the display was ready drops the new display here. No menu is built
    // and on_ready is not called.
    if (quitting_) return;
    // Must come before the first Spawn: the tasks use display_ without taking the lock.
    display_ = std::move(display);
  }

  MenuItem* start = tray.AddMenuItemCheckbox("Start", "Start or stop the topmost web window", false);
  MenuItem* url = tray.AddMenuItem("URL", "Set web page URL");
  tray.AddSeparator();
  std::vector<MonitorEntry> monitors = BuildMonitorMenu(tray.AddMenuItem("Monitor", "Select target monitor"));
  std::vector<AudioEntry> audio = BuildAudioMenu(tray.AddMenuItem("Audio output", "Select audio output"));
  MenuItem* autostart =
      tray.AddMenuItemCheckbox("Autostart", "Start Velmira when the desktop session starts", false);
  // The state is read in a task of its own, so the menu is built without waiting for it and the
  // box starts unchecked.
  Spawn("autostart refresh", [this, autostart] { RefreshAutostartMenuItem(autostart); });
  tray.AddSeparator();
  MenuItem* exit = tray.AddMenuItem("Exit", "Exit");

  if (auto_start) {
    Spawn("auto start", [this, start] {
      Log("auto start requested");
      if (auto st = display_->Start(); !st) {
        Logf("start failed: {}", st.error().Text());
        start->Uncheck();
      } else {
        start->Check();
      }
    });
  }
  SpawnClickTask("start menu", start, [this, start] { StartFromMenu(start); });
  SpawnClickTask("url menu", url, [this] { PromptForURL(); });
  for (const auto& entry : monitors) {
    // The entry and the whole list are captured by value, since the local vectors are gone when
    // this function returns while the task goes on.
    SpawnClickTask("monitor menu", entry.item, [this, entry, monitors] { SwitchMonitor(entry, monitors); });
  }
  for (const auto& entry : audio) {
    SpawnClickTask("audio menu", entry.item, [this, entry, audio] { SwitchAudio(entry, audio); });
  }
  SpawnClickTask("autostart menu", autostart, [this, autostart] { ToggleAutostart(autostart); });
  Spawn("exit menu", [this, exit] {
    // Waits for one click and not in a loop, as handling it ends the process. If the clicks end
    // first, nothing happens.
    if (exit->Clicks().Wait()) ExitFromMenu();
  });
  if (deps_.on_ready) deps_.on_ready();
}

std::vector<TrayApplication::MonitorEntry> TrayApplication::BuildMonitorMenu(MenuItem* parent) {
  auto loaded = deps_.file->Load();
  if (!loaded) Logf("load config for monitor menu: {}", loaded.error().Text());
  auto connected = deps_.monitors->GetMonitors();
  if (!connected) Logf("list monitors for monitor menu: {}", connected.error().Text());
  std::vector<monitor::MonitorConfig> none;
  // A failed listing counts as no monitors and a failed load as no configuration, so the submenu
  // is still built from whatever is known.
  const auto& list = connected ? *connected : none;
  MonitorMenuOptions built = BuildMonitorMenuOptions(loaded ? &*loaded : nullptr, list);
  // The file is rewritten only if it could be read and an active monitor was found. Otherwise the
  // stored choice stays, for example while that monitor is unplugged.
  if (loaded && !built.active_name.empty()) {
    // The list as connected now, so that later matches start from it.
    (void)deps_.file->Update([&](config::AppConfig& c) {  // a failed save changes nothing the menu shows
      config::ReplaceConfigMonitors(c, list, built.active_name);
      return platform::Status{};
    });
  }
  Logf("building monitor menu: connected={} active={}", list.size(), built.active_name);
  std::vector<MonitorEntry> entries;
  for (const auto& option : built.options) {
    MenuItem* item = parent->AddSubMenuItemCheckbox(option.title, "Use this monitor", option.checked);
    if (!option.enabled) item->Disable();
    // Disabled entries are kept in the list too, because SwitchMonitor needs them to hide them
    // later.
    entries.push_back({.name = option.monitor.name, .item = item, .enabled = option.enabled});
  }
  return entries;
}

std::vector<TrayApplication::AudioEntry> TrayApplication::BuildAudioMenu(MenuItem* parent) {
  // If the load fails, this default selection is used and the menu is built all the same.
  config::AudioConfig selection;
  if (auto loaded = deps_.file->Load(); !loaded) {
    Logf("load config for audio menu: {}", loaded.error().Text());
  } else {
    selection = loaded->audio;
  }
  std::vector<audio::AudioDevice> devices = deps_.list_audio();
  Logf("building audio menu: devices={} active={} selected={}", devices.size(), selection.active,
       platform::Quote(selection.name));
  std::vector<AudioEntry> entries;
  for (const auto& option : BuildAudioMenuOptions(selection, devices)) {
    entries.push_back(
        {.device = option.device, .item = parent->AddSubMenuItemCheckbox(option.title, option.tooltip, option.checked)});
  }
  return entries;
}

void TrayApplication::RefreshAutostartMenuItem(MenuItem* item) {
  auto enabled = deps_.autostart_enabled();
  if (!enabled) {
    Logf("autostart check failed: {}", enabled.error().Text());
    // A state that cannot be read is shown as off.
    item->Uncheck();
  } else if (*enabled) {
    item->Check();
  } else {
    item->Uncheck();
  }
}

void TrayApplication::StartFromMenu(MenuItem* start) {
  // The controller's state decides, not the check mark.
  if (display_->IsRunning()) {
    Log("tray stop requested");
    display_->Stop();
    start->Uncheck();
    return;
  }
  Log("tray start requested");
  if (auto st = display_->Start(); !st) {
    Logf("start failed: {}", st.error().Text());
    start->Uncheck();
  } else {
    start->Check();
  }
}

void TrayApplication::PromptForURL() {
  // Loaded again at each click, so the dialog opens with the URL as saved now and not as it was
  // when the menu was built.
  auto loaded = deps_.file->Load();
  if (!loaded) {
    Logf("load config for URL prompt failed: {}", loaded.error().Text());
    return;
  }
  // Blocks this item's task while the dialog is open; the other items keep working.
  auto answer = deps_.prompt_url(ctx_, loaded->url);
  if (!answer) {
    Logf("URL prompt failed: {}", answer.error().Text());
    return;
  }
  if (auto st = display_->SetURL(*answer); !st) Logf("URL update failed: {}", st.error().Text());
}

void TrayApplication::SwitchMonitor(const MonitorEntry& entry, const std::vector<MonitorEntry>& all) {
  Logf("tray monitor selected: {}", entry.name);
  std::vector<MenuItem*> items;
  for (const auto& e : all) items.push_back(e.item);
  // The mark moves before the switch is tried and is not moved back when it fails.
  CheckOnly(entry.item, items);
  if (auto st = display_->SetMonitor(entry.name); !st) {
    Logf("monitor switch failed: {}", st.error().Text());
    return;
  }
  // Reached only after a successful switch: the entries that could not be chosen are now of no use
  // and disappear.
  for (const auto& e : all) {
    if (!e.enabled) e.item->Hide();
  }
}

void TrayApplication::SwitchAudio(const AudioEntry& entry, const std::vector<AudioEntry>& all) {
  Logf("tray audio selected: name={} id={}", platform::Quote(entry.device.name), platform::Quote(entry.device.id));
  std::vector<MenuItem*> items;
  for (const auto& e : all) items.push_back(e.item);
  CheckOnly(entry.item, items);
  if (auto st = display_->SetAudio(entry.device); !st) Logf("audio switch failed: {}", st.error().Text());
}

void TrayApplication::ToggleAutostart(MenuItem* item) {
  bool checked = item->Checked();
  // Disabled during the change so that the user cannot click again before the result is known. The
  // mark read just before decides the direction.
  item->Disable();
  platform::Status st;
  if (checked) {
    Log("autostart disable requested");
    st = deps_.disable_autostart();
  } else {
    Log("autostart enable requested");
    st = deps_.enable_autostart();
  }
  if (!st) Logf("autostart update failed: {}", st.error().Text());
  // Reads the real state back instead of assuming success, so after a failed change the mark shows
  // what is in effect.
  RefreshAutostartMenuItem(item);
  item->Enable();
}

void TrayApplication::ExitFromMenu() {
  Log("exit requested");
  // Stop and not Close, which would also wait for the display's tasks. The process ends last,
  // after the tray has been told to quit.
  display_->Stop();
  deps_.tray->Quit();
  deps_.exit_process();
}

}  // namespace velmira::tray
