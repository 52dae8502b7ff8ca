/*
 * Keeps one web window over the configured monitor, with the slow work on a display task per
 * activation. Start numbers the activation under mu_, launches RunWebView on a thread and blocks
 * until that task posts its StartResult; what happens later shows in the log and in running_. Stop
 * empties the shared state and lets the task wind down by itself, so clean-up code compares
 * activation numbers before touching that state. The setters write the file before they restart,
 * because a task reads the configuration once, at its beginning.
 */
#include "velmira/controller/controller.h"

#include <fmt/format.h>

#include <optional>

#include "platform/errors/quote.h"
#include "velmira/logging/debug.h"
#include "velmira/logging/panic.h"

namespace velmira::controller {
namespace {

using logging::Debugf;
using logging::Logf;
using monitor::FormatMonitor;
using monitor::MonitorConfig;

// Tells Update that nothing changed, so nothing is saved.
constexpr platform::Sentinel kUnchanged{"unchanged"};

std::string Rounded(std::chrono::nanoseconds d) {
  return window::FormatDuration(std::chrono::round<std::chrono::seconds>(d));
}

}  // namespace

// Room for one start result; the display task sends at most once.
struct WallpaperController::StartResult {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<platform::Status> value;

  void Send(platform::Status status) {
    std::lock_guard lock(mu);
    if (value) return;
    value = std::move(status);
    cv.notify_all();
  }
  // Has no timeout, so each way out of RunWebView before the first window shows has to send a
  // result.
  platform::Status Wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return value.has_value(); });
    return *value;
  }
};

WallpaperController::WallpaperController(Deps deps) : deps_(std::move(deps)) {
  if (!deps_.new_ticker) deps_.new_ticker = [] { return window::NewTicker(std::chrono::seconds(1)); };
  if (!deps_.sleep) deps_.sleep = window::SleepContext;
  if (!deps_.pause) deps_.pause = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
}

WallpaperController::~WallpaperController() { Close(); }

bool WallpaperController::IsRunning() const {
  std::lock_guard lock(mu_);
  return running_;
}

std::string WallpaperController::LastAudioStatus() const {
  std::lock_guard lock(mu_);
  return last_audio_status_;
}

// Returns success at once when an activation is already running, even if that one has yet to
// report. On failure the controller is put back to stopped.
platform::Status WallpaperController::Start() {
  Debugf("WallpaperController.Start input");
  auto result = std::make_shared<StartResult>();
  platform::CancelFunc cancel;
  uint64_t me = 0;
  std::vector<Task> finished;
  {
    std::lock_guard lock(mu_);
    if (running_) {
      Logf("start ignored: wallpaper already running");
      return {};
    }
    Logf("starting wallpaper");
    auto [ctx, cancel_ctx] = platform::Context::WithCancel(platform::Context::Background());
    cancel = cancel_ctx;
    // Numbers start at 1, so the 0 left by Stop matches no activation.
    me = ++next_activation_;
    activation_ = me;
    running_ = true;
    cancel_ = cancel_ctx;
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      // A task sets done as its last act, under mu_, so a thread found finished has little more
      // than its return left and the join below is short.
      if (*it->done) {
        finished.push_back(std::move(*it));
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<bool>(false);
    tasks_.push_back({std::thread([this, me, ctx = ctx, result, done] {
                        RunWebView(me, ctx, result);
                        std::lock_guard end(mu_);
                        *done = true;
                      }),
                      done});
  }
  for (Task& task : finished) task.thread.join();

  platform::Status status = result->Wait();
  if (!status) {
    cancel();
    {
      std::lock_guard lock(mu_);
      // A Stop meanwhile may have let a newer activation begin: its state stays.
      if (CurrentLocked(me)) {
        running_ = false;
        cancel_ = nullptr;
        webview_.reset();
        hwnd_.clear();
        activation_ = 0;
      }
    }
    Logf("wallpaper start failed: {}", status.error().Text());
    Debugf("WallpaperController.Start output error={}", status.error().Text());
    return status;
  }
  Logf("wallpaper started");
  Debugf("WallpaperController.Start output running=true");
  return {};
}

// Empties the shared state under mu_ and acts on it after unlocking, so no window code runs with
// the lock held.
void WallpaperController::Stop() {
  Debugf("WallpaperController.Stop input");
  std::shared_ptr<DisplayWindow> win;
  platform::CancelFunc cancel;
  {
    std::lock_guard lock(mu_);
    win = std::move(webview_);
    webview_.reset();
    hwnd_.clear();
    cancel = std::move(cancel_);
    cancel_ = nullptr;
    running_ = false;
    activation_ = 0;
  }
  bool had_window = win != nullptr;
  Logf("stopping wallpaper: hadWindow={}", had_window);
  // Cancelled before the window goes: the task checks its context as soon as Run returns, and
  // would otherwise take this for a window closed by someone else.
  if (cancel) cancel();
  if (win) {
    // The captured pointer keeps the window alive until the dispatched call has run, although the
    // controller has already let go of it.
    win->Dispatch([win] {
      Debugf("WallpaperController.Stop dispatch Destroy input");
      logging::RecoverAndLogPanic("webview destroy dispatch", [&] { win->Destroy(); });
      Debugf("WallpaperController.Stop dispatch Destroy output");
    });
  }
  Debugf("WallpaperController.Stop output hadWindow={}", had_window);
}

// Stop does not wait for the old window to close; the 300 ms pause gives it time. If another
// thread starts the display meanwhile, Start finds it running and returns success.
platform::Status WallpaperController::Restart() {
  Logf("restarting wallpaper");
  Stop();
  deps_.pause(kRestartPause);
  return Start();
}

// Joins without mu_, since a task needs that lock to set done and joining under it would deadlock.
// The loop then looks again for tasks added meanwhile.
void WallpaperController::Close() {
  Stop();
  for (;;) {
    std::vector<Task> tasks;
    {
      std::lock_guard lock(mu_);
      tasks.swap(tasks_);
    }
    if (tasks.empty()) return;
    for (Task& task : tasks) task.thread.join();
  }
}

// For an activation that ends by itself. After a Stop the number is 0 or a newer one, so the call
// changes nothing.
void WallpaperController::ClearIdleCancel(uint64_t activation) {
  platform::CancelFunc cancel;
  {
    std::lock_guard lock(mu_);
    if (!CurrentLocked(activation) || webview_ != nullptr) return;
    cancel = std::move(cancel_);
    cancel_ = nullptr;
    running_ = false;
    activation_ = 0;
  }
  if (cancel) cancel();  // releases the activation's context
}

// Repeats window, enforcement loop and wait for as long as a vanished monitor is what ended the
// window. Once Start has its answer, later failures are logged and the state is cleared here.
void WallpaperController::RunWebView(uint64_t activation, platform::Context ctx,
                                     std::shared_ptr<StartResult> result) {
  bool reported = false;
  auto send = [&](platform::Status status) {
    if (reported) return;
    reported = true;
    result->Send(std::move(status));
  };
  auto fail_unexpectedly = [&](std::string_view what) {
    logging::LogRecoveredPanic("webview", what);
    send(platform::Fail(fmt::format("display task failed unexpectedly: {}", what)));
    ClearIdleCancel(activation);
  };
  try {
    const auto started = std::chrono::steady_clock::now();
    Debugf("runWebView input");
    auto config = deps_.file->Load();
    if (!config) {
      Logf("load config before webview failed: {}", config.error().Text());
      send(std::unexpected(config.error()));
      return;
    }
    const MonitorConfig* configured = monitor::ActiveMonitor(config->monitors);
    Logf("webview target from config: {}", configured ? FormatMonitor(*configured) : "none");
    config::ConfigureLoggingFromConfig(&*config);
    Debugf("runWebView config url={} audioActive={} log={}", platform::Quote(config->url), config->audio.active,
           platform::Quote(config->log));
    if (configured == nullptr) {
      platform::Error error("no active monitor in config");
      Logf("target monitor wait failed: {}", error.Text());
      send(platform::Fail(error));
      return;
    }
    // target stays the configured monitor through every round; placement is the connected one
    // matched to it, renewed when the monitor returns.
    const MonitorConfig target = *configured;

    // A failed listing counts as not connected. Success is sent before the wait, which has no time
    // limit and would keep Start blocked.
    auto connected = deps_.monitors->GetMonitors();
    if (!connected || !monitor::FindBestMonitorWithReason(target, *connected).matched) {
      Logf("target monitor is not connected yet; waiting without timeout: {}", FormatMonitor(target));
      send({});
    }
    auto placed = window::WaitForTargetMonitorWithOptions(ctx, *config, *deps_.monitors, {.sleep = deps_.sleep});
    if (!placed) {
      Logf("target monitor wait failed: {}", placed.error().Text());
      send(std::unexpected(placed.error()));
      ClearIdleCancel(activation);
      return;
    }
    Logf("target monitor resolved: target={} connected={}", FormatMonitor(target), FormatMonitor(*placed));

    MonitorConfig placement = *placed;
    for (;;) {
      auto created = deps_.create_window(*config, placement,
                                         [this](const std::string& payload) { (void)ReceiveAudioStatus(payload); });
      if (!created) {
        // Before the first report Start is still waiting and does the clean-up; afterwards this
        // task has to.
        if (reported) {
          Logf("webview resume failed: {}", created.error().Text());
          ClearIdleCancel(activation);
        } else {
          send(std::unexpected(created.error()));
        }
        return;
      }
      std::shared_ptr<DisplayWindow> win = *created;
      bool current;
      {
        std::lock_guard lock(mu_);
        // Checked and stored under one lock: a Stop that came first has cleared the number, and
        // one that comes later finds webview_ and destroys it.
        current = CurrentLocked(activation) && !ctx.Done();
        if (current) {
          webview_ = win;
          hwnd_ = win->Handle();
          running_ = true;
        }
      }
      if (!current) {
        // Stopped while the window was being made: it never becomes the
        // controller's, so this task closes it.
        win->Dispatch([win] { win->Destroy(); });
        win->Run();
        // Stop clears the number before it cancels, so the context may have no error yet;
        // kCanceled then stands in.
        send(platform::Fail(ctx.Err().value_or(platform::Error(platform::kCanceled))));
        Debugf("runWebView output cancelled duration={}", window::FormatDuration(std::chrono::steady_clock::now() - started));
        return;
      }

      window::MonitorGoneSignal gone;
      // A child context ends the loop with the activation as well as with this one window.
      auto [loop_ctx, cancel_loop] = platform::Context::WithCancel(ctx);
      std::thread enforcer([&, loop_ctx = loop_ctx] {
        auto ticker = deps_.new_ticker();
        window::EnforceLoop(loop_ctx, *win, gone, target, *deps_.monitors, *ticker);
      });
      send({});
      win->Run();
      // However the window went, its loop goes with it.
      cancel_loop();
      // The thread uses gone and *win by reference, so it must end before gone is read and win
      // released.
      enforcer.join();
      auto lasted = std::chrono::steady_clock::now() - started;
      Logf("webview run loop exited after {}", Rounded(lasted));
      Debugf("runWebView window output duration={}", window::FormatDuration(lasted));
      {
        std::lock_guard lock(mu_);
        // Stop may have taken the window already, and a newer activation may have put its own
        // here.
        if (webview_ == win) {
          webview_.reset();
          hwnd_.clear();
        }
      }
      win.reset();
      if (ctx.Done()) {
        ClearIdleCancel(activation);
        Debugf("runWebView output cancelled duration={}", window::FormatDuration(lasted));
        return;
      }
      if (!gone.TryTake()) {
        Logf("webview exited without monitor disappearance; not restarting automatically");
        ClearIdleCancel(activation);
        return;
      }
      Logf("waiting for target monitor to return: {}", FormatMonitor(target));
      // A copy listing just the target, so the wait is given no other monitor to settle on. Page
      // and audio stay as loaded at the start.
      config::AppConfig only_target = *config;
      only_target.monitors = {target};
      only_target.monitors.front().active = true;
      auto back = window::WaitForTargetMonitorWithOptions(ctx, only_target, *deps_.monitors, {.sleep = deps_.sleep});
      if (!back) {
        Logf("target monitor wait after disappearance stopped: {}", back.error().Text());
        ClearIdleCancel(activation);
        return;
      }
      Logf("target monitor returned: {}", FormatMonitor(*back));
      placement = *back;
    }
  } catch (const std::exception& e) {
    fail_unexpectedly(e.what());
  } catch (...) {
    fail_unexpectedly("unknown exception");
  }
}

// Lists the monitors inside the change, so a failed listing fails the Update and the file stays as
// it was.
platform::Status WallpaperController::SetMonitor(const std::string& name) {
  Logf("set monitor requested: {}", name);
  auto st = deps_.file->Update([&](config::AppConfig& config) -> platform::Status {
    auto connected = deps_.monitors->GetMonitors();
    if (!connected) return std::unexpected(connected.error());
    Logf("available monitors for selection: {}", monitor::FormatMonitors(*connected));
    config::ReplaceConfigMonitors(config, *connected, name);
    return {};
  });
  if (!st) return st;
  if (IsRunning()) {
    Logf("monitor saved, restarting: {}", name);
    return Restart();
  }
  Logf("monitor saved while stopped: {}", name);
  return {};
}

// A URL that changes nothing becomes an error inside Update to skip the save, then success again,
// without a restart.
platform::Status WallpaperController::SetURL(const std::string& url) {
  Logf("set URL requested");
  auto st = deps_.file->Update([&](config::AppConfig& config) -> platform::Status {
    if (!config::SetConfigURL(config, url)) return platform::Fail(kUnchanged);
    return {};
  });
  if (!st && st.error().Is(kUnchanged)) {
    Logf("URL unchanged");
    return {};
  }
  if (!st) return st;
  if (IsRunning()) {
    Logf("URL saved, restarting");
    return Restart();
  }
  Logf("URL saved while stopped");
  return {};
}

platform::Status WallpaperController::SetAudio(const audio::AudioDevice& device) {
  Logf("set audio requested: name={} id={}", platform::Quote(device.name), platform::Quote(device.id));
  config::AudioConfig saved;
  // An id or a name alone makes the choice active; with both empty the default AudioConfig
  // replaces the earlier choice.
  if (!device.id.empty() || !device.name.empty()) saved = {.id = device.id, .name = device.name, .active = true};
  auto st = deps_.file->Update([&](config::AppConfig& config) -> platform::Status {
    config.audio = saved;
    return {};
  });
  if (!st) return st;
  if (IsRunning()) {
    Logf("audio saved, restarting: active={} name={} id={}", saved.active, platform::Quote(saved.name),
         platform::Quote(saved.id));
    return Restart();
  }
  Logf("audio saved while stopped: active={} name={} id={}", saved.active, platform::Quote(saved.name),
       platform::Quote(saved.id));
  return {};
}

platform::Status WallpaperController::ReceiveAudioStatus(const std::string& payload) {
  Debugf("receiveAudioStatus input payload={}", payload);
  {
    std::lock_guard lock(mu_);
    last_audio_status_ = payload;
  }
  LogAudioStatus(payload);
  Debugf("receiveAudioStatus output stored=true");
  return {};
}

// Searches the raw text instead of parsing it, so an event is recognised in the compact spelling
// without spaces, as in {"event":"playing"}.
void LogAudioStatus(const std::string& payload) {
  for (std::string_view event : {R"("event":"playing")", R"("event":"sink-applied")", R"("event":"sink-failed")"}) {
    if (payload.find(event) != std::string::npos) {
      Logf("audio status: {}", payload);
      return;
    }
  }
}

}  // namespace velmira::controller
