// The start-up UI the user sees, drawn by the window helper program
// (velmira-ui beside the executable): a small progress window that follows a
// status file, message boxes, and the dialog that asks for the page URL over
// the helper's standard input and output. Status, Progress and Close may come
// from different threads; message boxes and the dialog block the caller until
// the user answers.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "platform/context/context.h"
#include "platform/errors/error.h"
#include "platform/process/process.h"
#include "velmira/config/app_config.h"
#include "velmira/startup/startup.h"

namespace velmira::startupui {

// "<dir of executable>/velmira-ui".
std::string HelperPathForExecutable(std::string_view executable);

// The dialog's answer, trimmed: the typed URL on Continue, the current one on
// any other close. Failure: the run error's text, then ": " and the helper's
// standard error, trimmed, when it wrote any.
platform::Result<std::string> RunURLDialog(const platform::Context& ctx, const std::string& helper,
                                           const std::string& current, bool first_run,
                                           const std::string& runtime_version);

enum class MessageOutcome { kAnswered, kTimedOut, kNotShown };

// A message box with one OK button; returns when the user closes it or, after
// timeout, when it closed by itself. A helper that is still up grace later is
// killed. Shows nothing when it cannot be shown.
MessageOutcome ShowMessageBox(const std::string& helper, const std::string& title, const std::string& text,
                              std::chrono::seconds timeout, std::chrono::milliseconds grace);

struct HelperUIOptions {
  std::string helper;    // the helper program's path
  std::string temp_dir;  // where the status file goes; empty: TMPDIR, else /tmp
  // How long a notice waits for its OK before it closes by itself.
  std::chrono::seconds notice_timeout = config::kDefaultNoticeTimeout;
  // How long a window that should go (on Close, or a notice past its time)
  // is given before it is killed.
  std::chrono::milliseconds close_grace{1000};
};

class HelperStartupUI final : public startup::StartupUI {
 public:
  explicit HelperStartupUI(HelperUIOptions options) : options_(std::move(options)) {}
  ~HelperStartupUI() override;  // Close
  HelperStartupUI(const HelperStartupUI&) = delete;
  HelperStartupUI& operator=(const HelperStartupUI&) = delete;

  // A "Velmira" message box with the text, closed by itself after
  // notice_timeout: a screen nobody touches goes on.
  void Notice(const std::string& text) override;
  void Progress(const std::string& text, startup::DownloadProgress progress) override;
  // Closes the progress window first. Never fails: when the dialog cannot
  // run, a message box says so and the current URL is kept.
  platform::Result<startup::PromptAnswer> PromptURL(const std::string& current, bool first_run,
                                                    const std::string& runtime_version) override;
  void Status(const std::string& text) override;

  // Writes the close marker, gives the window close_grace to go, then kills
  // it, and deletes the status file. Only the first call does anything;
  // afterwards statuses are only logged.
  void Close();

  // The status file, empty before the first status; for tests.
  std::string StatusPath() const;

 private:
  void WriteStatus(const std::string& text, int64_t received, int64_t total);
  platform::Status EnsureStatusWindowLocked(const std::string& first);

  HelperUIOptions options_;
  mutable std::mutex mu_;
  std::string status_path_;
  std::unique_ptr<platform::process::Child> status_window_;
  bool closed_ = false;
};

}  // namespace velmira::startupui
