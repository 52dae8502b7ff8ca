// The tray application: once the tray is ready it sets the icon and tooltip,
// creates the display controller, builds the menu (Start, URL, Monitor, Audio
// output, Autostart, Exit) and starts one task per item that turns the item's
// clicks into actions. Tasks of different items run at the same time over the
// one display; every configuration change is a load-change-save cycle. What
// touches the system is injected, so the menu runs against a fake tray.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "velmira/audio/audio.h"
#include "velmira/config/file.h"
#include "velmira/monitor/source.h"
#include "velmira/tray/tray.h"

namespace velmira::tray {

// The display controller's operations that the menu drives.
class Display {
 public:
  virtual ~Display() = default;
  virtual bool IsRunning() const = 0;
  virtual platform::Status Start() = 0;
  virtual void Stop() = 0;
  // Stop, then wait for the display's tasks.
  virtual void Close() = 0;
  virtual platform::Status SetURL(const std::string& url) = 0;
  virtual platform::Status SetMonitor(const std::string& name) = 0;
  virtual platform::Status SetAudio(const audio::AudioDevice& device) = 0;
};

struct TrayDeps {
  Tray* tray = nullptr;
  // Called once, when the tray is ready.
  std::function<std::unique_ptr<Display>()> new_display;
  const config::ConfigFile* file = nullptr;
  monitor::MonitorSource* monitors = nullptr;
  std::function<std::vector<audio::AudioDevice>()> list_audio;
  std::function<platform::Result<bool>()> autostart_enabled;
  std::function<platform::Status()> enable_autostart;
  std::function<platform::Status()> disable_autostart;
  // The URL dialog with the current URL; its answer, or why it could not run.
  // Ends early when ctx ends.
  std::function<platform::Result<std::string>(const platform::Context& ctx, const std::string& current)> prompt_url;
  // Exit's last step: ends the process at once.
  std::function<void()> exit_process;
  // Called once the menu is up (an update's new program confirms its start).
  std::function<void()> on_ready;
};

inline constexpr std::string_view kTrayTooltip = "Velmira";

class TrayApplication {
 public:
  explicit TrayApplication(TrayDeps deps);
  ~TrayApplication();  // Finish
  TrayApplication(const TrayApplication&) = delete;
  TrayApplication& operator=(const TrayApplication&) = delete;

  // Runs the tray's loop until it ends; with auto_start the display starts
  // once the menu is built.
  void Run(bool auto_start);
  // The stop signal's way out while the loop runs: closes the display, ends an
  // open URL dialog and quits the tray. Safe from any thread.
  void Quit();
  // After Run: waits for every menu task, then closes the display.
  void Finish();

 private:
  struct MonitorEntry {
    std::string name;
    MenuItem* item;
    bool enabled;
  };
  struct AudioEntry {
    audio::AudioDevice device;
    MenuItem* item;
  };

  void OnTrayReady(bool auto_start);
  std::vector<MonitorEntry> BuildMonitorMenu(MenuItem* parent);
  std::vector<AudioEntry> BuildAudioMenu(MenuItem* parent);
  void RefreshAutostartMenuItem(MenuItem* item);
  // Starts body under the panic guard labelled label.
  void Spawn(std::string label, std::function<void()> body);
  // Runs handle for each click of item until its clicks end.
  void SpawnClickTask(std::string label, MenuItem* item, std::function<void()> handle);

  void StartFromMenu(MenuItem* start);
  void PromptForURL();
  void SwitchMonitor(const MonitorEntry& entry, const std::vector<MonitorEntry>& all);
  void SwitchAudio(const AudioEntry& entry, const std::vector<AudioEntry>& all);
  void ToggleAutostart(MenuItem* item);
  void ExitFromMenu();

  TrayDeps deps_;
  platform::Context ctx_;
  platform::CancelFunc cancel_;
  std::unique_ptr<Display> display_;  // set once by OnTrayReady, before any task starts

  std::mutex mu_;
  std::vector<std::thread> tasks_;
  bool quitting_ = false;
};

// Checks item and unchecks every other item of items.
void CheckOnly(MenuItem* item, const std::vector<MenuItem*>& items);

}  // namespace velmira::tray
