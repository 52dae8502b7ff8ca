// The one owner of the full-monitor web window. Start begins an activation:
// a display task on its own thread that waits for the configured monitor,
// opens the window over it with the enforcement loop beside it and, when the
// monitor disappears, waits for it and opens the window again. Stop ends the
// activation and returns at once; Close also joins every display task. The
// setters change the configuration file and restart a running display.
//
// Activations are numbered: the clean-up of an older one never touches the
// state of a newer one, and each window's enforcement loop ends with its
// window, however the window closed. Safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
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
#include "velmira/window/enforce.h"
#include "velmira/window/window.h"

namespace velmira::controller {

// A window of an activation as the display task sees it.
class DisplayWindow : public window::Window {
 public:
  // Blocks the display task until the window is destroyed.
  virtual void Run() = 0;
};

// Opens a window over a monitor with the configuration's page and audio
// choice; audio status payloads of the page go to on_audio_status.
using WindowFactory = std::function<platform::Result<std::shared_ptr<DisplayWindow>>(
    const config::AppConfig& config, const monitor::MonitorConfig& placement,
    std::function<void(const std::string&)> on_audio_status)>;

struct Deps {
  const config::ConfigFile* file = nullptr;
  monitor::MonitorSource* monitors = nullptr;  // called from the display task and the setters
  WindowFactory create_window;
  // The enforcement loop's clock (one a second when empty).
  std::function<std::unique_ptr<window::Ticker>()> new_ticker;
  // The monitor wait's pause between polls (SleepContext when empty).
  std::function<platform::Status(const platform::Context&, std::chrono::nanoseconds)> sleep;
  // Restart's pause between Stop and Start (a plain sleep when empty).
  std::function<void(std::chrono::nanoseconds)> pause;
};

inline constexpr std::chrono::milliseconds kRestartPause{300};

class WallpaperController {
 public:
  explicit WallpaperController(Deps deps);
  ~WallpaperController();  // Close
  WallpaperController(const WallpaperController&) = delete;
  WallpaperController& operator=(const WallpaperController&) = delete;

  bool IsRunning() const;
  // The start result: the window shows, or the display waits for its monitor.
  platform::Status Start();
  void Stop();
  platform::Status Restart();
  // Stop, then wait for every display task (and so every window and loop).
  void Close();

  platform::Status SetMonitor(const std::string& name);
  platform::Status SetURL(const std::string& url);
  platform::Status SetAudio(const audio::AudioDevice& device);

  // The host side of the page's velmiraAudioStatus.
  platform::Status ReceiveAudioStatus(const std::string& payload);
  std::string LastAudioStatus() const;

 private:
  struct StartResult;
  void RunWebView(uint64_t activation, platform::Context ctx, std::shared_ptr<StartResult> result);
  void WindowCycle(uint64_t activation, const platform::Context& ctx, const config::AppConfig& config,
                   const monitor::MonitorConfig& target, monitor::MonitorConfig placement,
                   const std::shared_ptr<StartResult>& result, std::chrono::steady_clock::time_point started);
  // Under mu_: true when activation is still the current one.
  bool CurrentLocked(uint64_t activation) const { return activation_ == activation; }
  // The end of an activation: clears cancel and running when no window is
  // held and activation is still the current one.
  void ClearIdleCancel(uint64_t activation);
  void ReapFinished();

  Deps deps_;

  mutable std::mutex mu_;
  std::shared_ptr<DisplayWindow> webview_;
  std::string hwnd_;
  platform::CancelFunc cancel_;
  bool running_ = false;
  uint64_t activation_ = 0;  // the current activation's number; 0 none
  uint64_t next_activation_ = 0;
  std::string last_audio_status_;

  struct Task {
    std::thread thread;
    std::shared_ptr<bool> done;  // under mu_
  };
  std::vector<Task> tasks_;  // under mu_
};

// Logs "audio status: ..." for the "playing", "sink-applied" and
// "sink-failed" events; the others only reach the debug lines.
void LogAudioStatus(const std::string& payload);

}  // namespace velmira::controller
