/*
 * Shows start-up messages by running a helper program: one long-lived process for the progress
 * window and a short run for each message box or address dialog. The progress window gets its text
 * through a status file that is replaced at each update, while boxes and dialogs take their text
 * on standard input and answer on standard output. A mutex guards the file path, the window and
 * the closed flag, so statuses and Close can come from different threads. Once closed, the
 * progress window does not open again.
 */
#include "velmira/startupui/helper_ui.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "platform/text/text.h"
#include "velmira/host/host.h"
#include "velmira/logging/log.h"
#include "velmira/startupui/protocol.h"

namespace velmira::startupui {

using logging::Logf;

// "/opt/app/velmira" gives "/opt/app/velmira-ui". A bare name without a directory gives the
// relative path "velmira-ui".
std::string HelperPathForExecutable(std::string_view executable) {
  return (std::filesystem::path(executable).parent_path() / "velmira-ui").string();
}

platform::Result<std::string> RunURLDialog(const platform::Context& ctx, const std::string& helper,
                                           const std::string& current, bool first_run,
                                           const std::string& runtime_version) {
  // The current address goes in on standard input, and the first-run flag and runtime version go
  // through the environment, so the only argument is the mode.
  auto run = platform::process::RunWithInput(
      ctx,
      {.path = helper,
       .args = {"url"},
       .env = {std::string(kFirstRunEnv) + "=" + (first_run ? "1" : "0"),
               std::string(kRuntimeVersionEnv) + "=" + runtime_version}},
      current);
  if (!run) return platform::Fail(platform::Error::Wrap(run.error(), "run " + helper + ": "));
  // A helper that ran but failed is an error as well, for example "run /opt/app/velmira-ui: exit
  // status 1: no display".
  if (run->exit_code != 0) {
    std::string failed = "run " + helper + ": exit status " + std::to_string(run->exit_code);
    std::string_view err = platform::text::TrimSpace(run->err);
    return platform::Fail(err.empty() ? failed : failed + ": " + std::string(err));
  }
  return std::string(platform::text::TrimSpace(run->out));
}

MessageOutcome ShowMessageBox(const std::string& helper, const std::string& title, const std::string& text,
                              std::chrono::seconds timeout, std::chrono::milliseconds grace) {
  // An argument cannot carry a zero character.
  if (title.find('\0') != std::string::npos || text.find('\0') != std::string::npos) return MessageOutcome::kNotShown;
  // The box closes itself after timeout; the bound here is for one that hangs.
  auto [ctx, cancel] = platform::Context::WithTimeout(platform::Context::Background(), timeout + grace);
  // The helper gets the timeout in whole seconds to close itself, and the context ends later by
  // the grace: 30 s with 1000 ms bounds the run at 31 s. The text goes through standard input.
  auto run = platform::process::RunWithInput(
      ctx, {.path = helper, .args = {"message", title, std::to_string(timeout.count())}}, text);
  cancel();
  if (!run) {
    if (run.error().Is(platform::kDeadlineExceeded)) return MessageOutcome::kTimedOut;
    return MessageOutcome::kNotShown;  // a box that cannot be shown is skipped
  }
  if (run->exit_code != 0) return MessageOutcome::kNotShown;
  std::string_view said = platform::text::TrimSpace(run->out);
  // Only the exact marker counts as a timeout. Other output, even none, with exit code 0 counts as
  // answered.
  return said == kMessageTimedOut ? MessageOutcome::kTimedOut : MessageOutcome::kAnswered;
}

HelperStartupUI::~HelperStartupUI() { Close(); }

void HelperStartupUI::Notice(const std::string& text) {
  Logf("startup notice: {}", text);
  // The mutex is not held here, so other threads can keep updating the progress window while the
  // box is open.
  switch (ShowMessageBox(options_.helper, std::string(kWindowTitle), text, options_.notice_timeout,
                         options_.close_grace)) {
    case MessageOutcome::kAnswered: logging::Log("startup notice answered"); break;
    case MessageOutcome::kTimedOut:
      Logf("startup notice closed by itself after {}s without an answer", options_.notice_timeout.count());
      break;
    case MessageOutcome::kNotShown: break;  // skipped silently
  }
}

void HelperStartupUI::Progress(const std::string& text, startup::DownloadProgress p) {
  if (p.total < 1) {
    Logf("startup: {}: {} bytes", text, p.downloaded);
  } else {
    // Whole percent, rounded down: 150 of 400 bytes is 37%.
    Logf("startup: {}: {}% ({}/{} bytes)", text, p.downloaded * 100 / p.total, p.downloaded, p.total);
  }
  WriteStatus(text, p.downloaded, p.total);
}

void HelperStartupUI::Status(const std::string& text) {
  Logf("startup: {}", text);
  // -1 for both numbers, since a plain status has no byte counts.
  WriteStatus(text, -1, -1);
}

platform::Result<startup::PromptAnswer> HelperStartupUI::PromptURL(const std::string& current, bool first_run,
                                                                   const std::string& runtime_version) {
  Close();
  // The background context sets no time limit, so the dialog waits as long as the user needs.
  auto answer = RunURLDialog(platform::Context::Background(), options_.helper, current, first_run, runtime_version);
  if (!answer) {
    (void)ShowMessageBox(options_.helper, std::string(kWindowTitle),  // the URL is kept whatever the answer
                         "Unable to show startup URL dialog. The existing URL will be used.\n\n" + answer.error().Text(),
                         options_.notice_timeout, options_.close_grace);
    return startup::PromptAnswer{.url = current, .use = true};
  }
  return startup::PromptAnswer{.url = *answer, .use = true};
}

std::string HelperStartupUI::StatusPath() const {
  std::lock_guard lock(mu_);
  return status_path_;
}

void HelperStartupUI::WriteStatus(const std::string& text, int64_t received, int64_t total) {
  // Held through the write, so Close cannot delete the file between the closed_ test and the
  // write, which would then create it again.
  std::lock_guard lock(mu_);
  if (closed_) return;
  std::string content = FormatStartupStatus(text, received, total);
  // The first status creates the file and starts the window. If no file could be created, the path
  // stays empty and the next status tries again. If only the window failed to start, later
  // statuses just rewrite the file.
  if (status_path_.empty()) {
    if (auto st = EnsureStatusWindowLocked(content); !st) {
      Logf("startup progress window unavailable: {}", st.error().Text());
    }
    return;
  }
  // Renamed over the old file, so the window never reads half a status.
  if (auto st = host::WriteFileAtomically(status_path_, content, 0644); !st) {
    Logf("startup progress update failed: {}", st.error().Text());
  }
}

// The caller holds mu_. The file is filled before the helper starts, so the window finds a
// complete status on its first read.
platform::Status HelperStartupUI::EnsureStatusWindowLocked(const std::string& first) {
  std::string dir = options_.temp_dir;
  if (dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  std::string path = (std::filesystem::path(dir) / "velmira-status-XXXXXX.txt").string();
  // The 4 is the length of ".txt", which must follow the six X characters that are replaced in
  // place. O_CLOEXEC keeps the descriptor out of the helper process.
  int fd = ::mkostemps(path.data(), 4, O_CLOEXEC);
  if (fd < 0) return platform::Fail("create status file: " + host::ErrnoText(errno));
  // Stored before the steps that can still fail, so that Close deletes the file in those cases
  // too.
  status_path_ = path;
  // The file is created with mode 0600, so it is widened to the 0644 that later updates use. A
  // short write counts as a failure.
  bool written = ::fchmod(fd, 0644) == 0 && ::write(fd, first.data(), first.size()) == static_cast<ssize_t>(first.size());
  // Saved now because close() may change errno.
  int err = errno;
  ::close(fd);
  if (!written) return platform::Fail("write " + path + ": " + host::ErrnoText(err));
  auto started = platform::process::SpawnLauncher().Start({.path = options_.helper, .args = {"status", path}});
  if (!started) return platform::Fail(platform::Error::Wrap(started.error(), "run " + options_.helper + ": "));
  status_window_ = std::move(*started);
  return {};
}

void HelperStartupUI::Close() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  // Set under the lock, so a status waiting in WriteStatus finds it once Close is done and writes
  // nothing.
  closed_ = true;
  if (!status_path_.empty()) {
    (void)host::WriteFileAtomically(status_path_, kCloseMarker, 0644);  // a window that misses it is killed below
  }
  if (status_window_) {
    // The window's end is watched by a task of its own, so the wait has a limit.
    std::mutex end_mu;
    std::condition_variable end_cv;
    bool ended = false;
    std::thread waiting([&] {
      (void)status_window_->Wait();  // its exit code tells nothing
      std::lock_guard end_lock(end_mu);
      ended = true;
      end_cv.notify_all();
    });
    {
      std::unique_lock end_lock(end_mu);
      // The predicate covers a window that ended before the wait began. After the grace, Kill
      // makes the pending Wait return, so the join below can finish.
      if (!end_cv.wait_for(end_lock, options_.close_grace, [&] { return ended; })) status_window_->Kill();
    }
    // The thread uses the window and the local mutex, condition and flag by reference, so it must
    // end before any of them goes away.
    waiting.join();
    status_window_.reset();
  }
  // Deleted last, because the window needs the file to read the close marker.
  if (!status_path_.empty()) ::unlink(status_path_.c_str());
}

}  // namespace velmira::startupui
