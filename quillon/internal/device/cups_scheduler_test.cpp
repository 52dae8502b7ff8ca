// quillon's print queues against the real print system: the test starts the
// CUPS scheduler (Debian's cups, which scripts/setup installs) with a
// configuration directory and a socket of its own, file devices allowed, and
// points the tools at it through CUPS_SERVER. Queues are listed, made on a
// file and a socket device, renamed (driver and state kept), given hostile
// names and removed, all through the tools as quillon runs them.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/process/process.h"
#include "platform/testing/temp_dir.h"
#include "quillon/internal/device/fake_sysfs.h"
#include "quillon/internal/device/linux_io.h"
#include "quillon/internal/device/print_system.h"
#include "quillon/internal/device/usb_path.h"
#include "quillon/internal/service/service.h"

namespace quillon::device {
namespace {

using namespace std::chrono_literals;
using ::platform::Context;
namespace process = ::platform::process;

constexpr const char* kScheduler = "/usr/sbin/cupsd";

// One scheduler for the test, stopped with it; CUPS_SERVER names its socket
// while it runs.
class Scheduler {
 public:
  explicit Scheduler(const ::platform::testing::TempDir& dir) : dir_(dir) {
    // The scheduler's backends run as another user and write the file devices.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all, std::filesystem::perm_options::replace);
    for (const char* sub : {"root", "state", "cache", "spool", "tmp", "log"}) {
      std::filesystem::create_directories(dir.path() / sub);
    }
    group* g = getgrgid(getegid());
    const std::string system_group = g != nullptr ? g->gr_name : "root";
    dir.Write("root/cups-files.conf", "ServerRoot " + dir.Join("root") + "\nStateDir " + dir.Join("state") +
                                          "\nCacheDir " + dir.Join("cache") + "\nRequestRoot " + dir.Join("spool") +
                                          "\nTempDir " + dir.Join("tmp") + "\nErrorLog " + dir.Join("log/error_log") +
                                          "\nAccessLog " + dir.Join("log/access_log") + "\nPageLog " +
                                          dir.Join("log/page_log") + "\nSystemGroup " + system_group +
                                          "\nFileDevice Yes\nSandboxing Relaxed\n");
    dir.Write("root/cupsd.conf", "Listen " + Socket() +
                                     "\nLogLevel warn\nBrowsing No\nWebInterface No\n"
                                     "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n");
    if (const char* old = std::getenv("CUPS_SERVER")) old_server_ = old;
    setenv("CUPS_SERVER", Socket().c_str(), 1);
    auto child = process::SpawnLauncher().Start(
        {.path = kScheduler, .args = {"-f", "-c", dir.Join("root/cupsd.conf"), "-s", dir.Join("root/cups-files.conf")}});
    if (child) child_ = std::move(*child);
  }
  ~Scheduler() {
    if (child_) {
      child_->Kill();
      (void)child_->Wait();  // killed: how it ended says nothing
    }
    if (old_server_) {
      setenv("CUPS_SERVER", old_server_->c_str(), 1);
    } else {
      unsetenv("CUPS_SERVER");
    }
  }
  std::string Socket() const { return dir_.Join("cups.sock"); }
  // True once the scheduler answers on its socket.
  bool WaitReady() const {
    if (!child_) return false;
    process::SpawnRunner runner;
    for (int i = 0; i < 200; ++i) {
      auto out = runner.Run(Context::Background(), {.path = "/bin/sh", .args = {"-c", "exec lpstat -r"}});
      if (out && out->text.find("scheduler is running") != std::string::npos) {
        // The first listing of the drivers builds the scheduler's cache,
        // which a machine's own scheduler has long had; it may take longer
        // than one tool is given.
        return runner.Run(Context::Background(), {.path = "/bin/sh", .args = {"-c", "exec lpinfo -m"}}).has_value();
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  std::string ErrorLog() const {
    std::ifstream in(dir_.Join("log/error_log"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  const ::platform::testing::TempDir& dir_;
  std::optional<std::string> old_server_;
  std::unique_ptr<process::Child> child_;
};

class CupsSchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::access(kScheduler, X_OK), 0) << kScheduler << " is missing: run scripts/setup";
    ASSERT_TRUE(scheduler_.WaitReady()) << scheduler_.ErrorLog();
    sysfs_.AddPrinter(0, "1-1", "0416", "5011", "SN-0001");
  }
  // The stored record of a printer whose queue is named queue.
  store::DiscoveredDevice Device(std::string queue) {
    auto found = io_.DiscoverUSB(ctx_);
    EXPECT_TRUE(found && !found->empty());
    return {.binding_ref = found->at(0).binding_ref,
            .transport = "usb",
            .raw_device_path = found->at(0).raw_device_path,
            .queue_name = std::move(queue)};
  }
  std::optional<SystemQueue> Listed(const std::string& name) {
    auto queues = system_.Queues(ctx_);
    EXPECT_TRUE(queues) << queues.error().Text();
    for (const auto& q : queues.value_or(std::vector<SystemQueue>{})) {
      if (q.name == name) return q;
    }
    return std::nullopt;
  }
  std::string FileURI(const std::string& name) {
    std::string path = dir_.Join(name);
    std::ofstream(path).close();
    std::filesystem::permissions(path, std::filesystem::perms::all, std::filesystem::perm_options::replace);
    return "file://" + path;
  }

  const Context ctx_ = Context::Background();
  ::platform::testing::TempDir dir_;
  ::platform::testing::TempDir machine_;
  Scheduler scheduler_{dir_};
  testing::FakeSysfs sysfs_{machine_.path()};
  std::shared_ptr<process::SpawnRunner> runner_ = std::make_shared<process::SpawnRunner>();
  // What is tested here is the print system's answers, not its speed: a
  // driver queue compiles its description, which takes seconds on a busy
  // machine.
  static constexpr std::chrono::seconds kSlowMachine{60};
  PrintSystem system_{runner_, kSlowMachine};
  LinuxIO io_{sysfs_.Roots(), runner_, kSlowMachine};
};

TEST_F(CupsSchedulerTest, QueuesAreListedMadeRenamedWithTheirDriverAndStateAndRemoved) {
  auto none = system_.Queues(ctx_);
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->empty());

  // A raw queue on a file, and one with a driver on a socket device.
  const std::string counter_uri = FileURI("counter.prn");
  ASSERT_TRUE(system_.AddQueue(ctx_, "Counter", "raw", counter_uri));
  const std::string bar_uri = "socket://127.0.0.1:9";
  ASSERT_TRUE(system_.AddQueue(ctx_, "Bar", "drv:///sample.drv/generic.ppd", bar_uri));
  auto counter = Listed("Counter");
  ASSERT_TRUE(counter);
  EXPECT_FALSE(counter->paused);
  auto found = system_.FindQueue(ctx_, "counter");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->name, "Counter");
  auto settings = system_.Settings(ctx_, "Counter");
  ASSERT_TRUE(settings) << settings.error().Text();
  EXPECT_EQ(*settings, (QueueSettings{.uri = counter_uri, .make_and_model = "Local Raw Printer"}));

  // The bar's queue is paused and refuses jobs; renamed, it keeps its
  // device, its driver and both states.
  ASSERT_TRUE(system_.SetState(ctx_, "Bar", false, false));
  auto renamed = io_.UpdateQueue(ctx_, Device("Bar"), {.new_queue_name = "Bar 2"});
  ASSERT_TRUE(renamed) << renamed.error().Text();
  EXPECT_EQ(*renamed, "Bar_2");
  EXPECT_FALSE(Listed("Bar"));
  auto bar = Listed("Bar_2");
  ASSERT_TRUE(bar);
  EXPECT_TRUE(bar->paused);
  auto bar_settings = system_.Settings(ctx_, "Bar_2");
  ASSERT_TRUE(bar_settings) << bar_settings.error().Text();
  EXPECT_EQ(*bar_settings, (QueueSettings{.uri = bar_uri,
                                          .make_and_model = "Generic PostScript Printer",
                                          .enabled = false,
                                          .accepting = false}));

  // A rename with a driver gives the copy that driver.
  auto redriven = io_.UpdateQueue(ctx_, Device("Counter"),
                                  {.new_queue_name = "Counter 2", .driver_name = "drv:///sample.drv/generic.ppd"});
  ASSERT_TRUE(redriven) << redriven.error().Text();
  auto redriven_settings = system_.Settings(ctx_, *redriven);
  ASSERT_TRUE(redriven_settings) << redriven_settings.error().Text();
  EXPECT_EQ(redriven_settings->make_and_model, "Generic PostScript Printer");
  EXPECT_TRUE(redriven_settings->enabled && redriven_settings->accepting);

  // Removal, and a second removal that finds nothing.
  for (const std::string name : {"Bar_2", "counter_2"}) {
    auto removed = io_.DeleteQueue(ctx_, name);
    ASSERT_TRUE(removed) << removed.error().Text();
    EXPECT_TRUE(*removed) << name;
    auto again = io_.DeleteQueue(ctx_, name);
    ASSERT_TRUE(again) << again.error().Text();
    EXPECT_FALSE(*again) << name;
  }
  auto left = system_.Queues(ctx_);
  ASSERT_TRUE(left) << left.error().Text();
  EXPECT_TRUE(left->empty());
}

TEST_F(CupsSchedulerTest, HostileQueueNamesAreMadeSafeAndNeverReachAShell) {
  const std::string marker = dir_.Join("ran");
  const std::string hostile[] = {
      "a\"b'c",
      "Bar; touch " + marker,
      "$(touch " + marker + ")",
      "`touch " + marker + "`",
      "line\nbreak",
      std::string(300, 'q'),
  };
  std::string current = "Counter";
  ASSERT_TRUE(system_.AddQueue(ctx_, current, "raw", FileURI("counter.prn")));
  for (const auto& name : hostile) {
    SCOPED_TRACE(name.substr(0, 40));
    auto renamed = io_.UpdateQueue(ctx_, Device(current), {.new_queue_name = name});
    ASSERT_TRUE(renamed) << renamed.error().Text();
    EXPECT_EQ(*renamed, SystemQueueName(name));
    EXPECT_LE(renamed->size(), 127u);
    EXPECT_EQ(renamed->find_first_of("\"'\n\t /\\#"), std::string::npos);
    // The print system has the queue under exactly the name we report.
    EXPECT_TRUE(Listed(*renamed));
    EXPECT_FALSE(Listed(current));
    current = *renamed;
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
  auto removed = io_.DeleteQueue(ctx_, current);
  ASSERT_TRUE(removed) << removed.error().Text();
  EXPECT_TRUE(*removed);
}

}  // namespace
}  // namespace quillon::device
