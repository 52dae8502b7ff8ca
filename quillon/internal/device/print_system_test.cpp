#include "quillon/internal/device/print_system.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "platform/process/fake_runner.h"
#include "platform/testing/temp_dir.h"
#include "quillon/internal/service/service.h"

namespace quillon::device {
namespace {

using ::platform::Context;
using ::platform::process::Output;
using ::platform::process::testing::FakeRunner;

TEST(PrintSystemParseTest, TheQueueListKnowsIdlePrintingAndPausedQueues) {
  // Three queue lines, then an indented reason, a blank line and a message of the tool itself,
  // which must not turn into queues.
  const std::string listing =
      "printer Counter is idle.  enabled since Wed 16 Dec 2026 10:00:00 AM UTC\n"
      "printer Bar now printing Bar-12.  enabled since Wed 16 Dec 2026 10:01:00 AM UTC\n"
      "printer Kitchen disabled since Wed 16 Dec 2026 10:02:00 AM UTC -\n"
      "\tPaused by the operator\n"
      "\n"
      "lpstat: something odd\n";
  EXPECT_EQ(ParseQueueList(listing), (std::vector<SystemQueue>{{"Counter", false}, {"Bar", false}, {"Kitchen", true}}));
  EXPECT_TRUE(ParseQueueList("").empty());
}

TEST(PrintSystemParseTest, DeviceListsQueueDevicesAndModelsAreRead) {
  const std::string devices =
      "network socket\n"
      "direct usb://EPSON/TM-T20II?serial=X5E1234567\n"
      "direct usb://Unknown/Printer?serial=SN%2D0001&interface=1\n"
      "serial serial:/dev/ttyS0?baud=115200\n"
      "direct hp\n";
  auto list = ParseDeviceList(devices);
  // Lines that name just a backend, such as "network socket", count as well: the parser keeps
  // every line with two words.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[1], (DeviceURI{"direct", "usb://EPSON/TM-T20II?serial=X5E1234567"}));

  struct Case {
    std::string serial;
    std::string want;
  };
  // The printer's own port; the first USB one only when nothing better is known.
  const Case cases[] = {
      {"SN-0001", "usb://Unknown/Printer?serial=SN%2D0001&interface=1"},
      {"X5E1234567", "usb://EPSON/TM-T20II?serial=X5E1234567"},
      {"", "usb://EPSON/TM-T20II?serial=X5E1234567"},
      {"SN-9999", "usb://EPSON/TM-T20II?serial=X5E1234567"},
  };
  // "SN-0001" matches the second USB device through its decoded "%2D", while the empty and the
  // unknown serial both fall back to the first.
  for (const auto& c : cases) EXPECT_EQ(USBPortFor(list, c.serial), c.want) << c.serial;
  // Without a USB device there is no fallback, even though the list is not empty.
  EXPECT_EQ(USBPortFor(ParseDeviceList("network socket\nnetwork ipp\n"), "SN-0001"), "");
  // The serial is found behind another parameter, and "%41" decodes to "A".
  EXPECT_EQ(SerialOfURI("usb://A/B?interface=1&serial=Q%41"), "QA");
  EXPECT_EQ(SerialOfURI("usb://A/B"), "");

  // lpoptions quotes or escapes what holds blanks.
  auto options = ParseOptions(
      "copies=1 device-uri=usb://EPSON/TM-T20II?serial=X5E1234567 printer-location "
      "printer-make-and-model='Generic PostScript Printer' printer-info=\"Bar \\\"A\\\"\" "
      "printer-state=5 printer-is-accepting-jobs=false marker=a\\ b\n");
  EXPECT_EQ(options["printer-make-and-model"], "Generic PostScript Printer");
  // The parser sees "Bar \"A\"" with its backslashes: the escaped quotes stay in the value and the
  // bare ones around it vanish.
  EXPECT_EQ(options["printer-info"], "Bar \"A\"");
  EXPECT_EQ(options["marker"], "a b");
  // It has no "=" in the sample, yet it must still be listed, with an empty value.
  EXPECT_TRUE(options.contains("printer-location"));
  // printer-state=5 gives enabled = false, and the URI keeps its own "=" after "serial".
  EXPECT_EQ(SettingsOf(options), (QueueSettings{.uri = "usb://EPSON/TM-T20II?serial=X5E1234567",
                                                .make_and_model = "Generic PostScript Printer",
                                                .enabled = false,
                                                .accepting = false}));
  // A state without a device-uri is not enough to make settings.
  EXPECT_EQ(SettingsOf(ParseOptions("printer-state=3")), std::nullopt);
  const std::string drivers = "drv:///sample.drv/generic.ppd Generic PostScript Printer\neverywhere IPP Everywhere\n";
  EXPECT_EQ(ModelNamed(drivers, "Generic PostScript Printer"), "drv:///sample.drv/generic.ppd");
  EXPECT_EQ(ModelNamed(drivers, "Local Raw Printer"), "raw");
  // The start of a description is no match; the whole of it has to be equal.
  EXPECT_EQ(ModelNamed(drivers, "Generic PostScript"), std::nullopt);

  const std::string models = "drv:///sample.drv/generic.ppd Generic PostScript Printer\neverywhere IPP Everywhere\n";
  EXPECT_TRUE(ListsModel(models, "everywhere"));
  // "Generic" opens a description here, not the model column.
  EXPECT_FALSE(ListsModel(models, "Generic"));
  EXPECT_EQ(ModelFor(" "), "raw");
  EXPECT_EQ(ModelFor("generic / text only"), "raw");
  EXPECT_EQ(ModelFor(" everywhere "), "everywhere");
}

TEST(PrintSystemParseTest, AFailedToolIsMappedByWhatItSaid) {
  struct Case {
    std::string output;
    std::string want_code;
  };
  // The mixed upper and lower case shows that the mapping ignores case. The row without output
  // falls through to the general code.
  const Case cases[] = {
      {"lpadmin: Forbidden\n", "access_denied"},
      {"lpadmin: Unable to add printer: Not Authorized", "access_denied"},
      {"ACCESS IS DENIED", "access_denied"},
      {"lpadmin: queue is Paused", "queue_paused"},
      {"lpadmin: The printer or class does not exist.", "printer_offline"},
      {"lpinfo: cannot find the driver", "printer_offline"},
      {"lpstat: Scheduler is not running.", "io_error"},
      {"", "io_error"},
  };
  for (const auto& c : cases) {
    // "exit status 1" holds none of the phrases, so the output alone decides the code.
    EXPECT_EQ(service::MapIOError(MapToolError(c.output, "exit status 1")), c.want_code) << c.output;
  }
}

TEST(PrintSystemTest, NamesTravelOnlyInTheEnvironmentOfAFixedScript) {
  auto runner = std::make_shared<FakeRunner>();
  PrintSystem system(runner);
  // Holds a closing quote, a command separator, a comment sign and a command substitution, each of
  // which would change the script if the name were pasted into it.
  const std::string hostile = "x\"; rm -rf / #$(id)";
  // No answer was set on the runner, and an unset script succeeds.
  ASSERT_TRUE(system.AddQueue(Context::Background(), hostile, "raw", "usb://A/B?serial=1"));
  ASSERT_TRUE(system.RemoveQueue(Context::Background(), hostile));
  auto commands = runner->Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].path, "/bin/sh");
  // Compared as a whole, so the script must keep its variable names and must not hold their
  // values.
  EXPECT_EQ(commands[0].args, (std::vector<std::string>{
                                  "-c", R"(exec lpadmin -p "$ZR_QUEUE_NAME" -E -v "$ZR_PORT_NAME" -m "$ZR_DRIVER_NAME")"}));
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  // The order counts in this comparison: locale and PATH first, then the parameters in the order
  // AddQueue passes them. The name arrives unchanged, with no quoting added.
  EXPECT_EQ(commands[0].env, (std::vector<std::string>{"LC_ALL=C", "PATH=" + path + ":/usr/sbin:/sbin",
                                                       "ZR_QUEUE_NAME=" + hostile, "ZR_PORT_NAME=usb://A/B?serial=1",
                                                       "ZR_DRIVER_NAME=raw"}));
  EXPECT_EQ(commands[1].args[1], R"(exec lpadmin -x "$ZR_QUEUE_NAME")");
  for (const auto& command : commands) {
    for (const auto& arg : command.args) EXPECT_EQ(arg.find("rm -rf"), std::string::npos);
  }
  // The length is given because a plain literal would end at the zero byte and pass just "a".
  auto zero = system.RemoveQueue(Context::Background(), std::string("a\0b", 3));
  ASSERT_FALSE(zero);
  EXPECT_EQ(runner->Commands().size(), 2u);  // refused before anything ran
}

TEST(PrintSystemTest, TheQueueListingTellsNoQueuesFromADeniedOrMissingPrintSystem) {
  struct Case {
    std::string name;
    Output out;
    std::string start_error;
    std::string want_code;  // empty: the listing succeeds
    size_t want_queues;
  };
  // "none added" exits with 1 and still succeeds with an empty list. "tools missing" says "not
  // found" but must give io_error, since status 127 is tested before the phrases. "no shell" has
  // no output, just a start error.
  const Case cases[] = {
      {"queues", {0, "printer Counter is idle.  enabled since x\nprinter Kitchen disabled since x -\n"}, "", "", 2},
      {"none added", {1, "lpstat: No destinations added.\n"}, "", "", 0},
      {"denied", {1, "lpstat: Forbidden\n"}, "", "access_denied", 0},
      {"no scheduler", {1, "lpstat: Scheduler is not running.\n"}, "", "io_error", 0},
      {"tools missing", {127, "sh: 1: exec: lpstat: not found\n"}, "", "io_error", 0},
      {"no shell", {}, "No such file or directory", "io_error", 0},
  };
  for (const auto& c : cases) {
    auto runner = std::make_shared<FakeRunner>();
    // The start error is empty in the rows where the shell runs and its exit status decides.
    runner->On("lpstat -p", c.out, c.start_error);
    PrintSystem system(runner);
    auto queues = system.Queues(Context::Background());
    if (c.want_code.empty()) {
      ASSERT_TRUE(queues) << c.name << ": " << queues.error().Text();
      EXPECT_EQ(queues->size(), c.want_queues) << c.name;
    } else {
      ASSERT_FALSE(queues) << c.name;
      EXPECT_EQ(service::MapIOError(queues.error()), c.want_code) << c.name << ": " << queues.error().Text();
    }
  }
}

TEST(PrintSystemTest, AToolThatHangsIsKilledAtItsLimit) {
  // A scheduler that never answers: the stand-in lpstat sleeps far longer
  // than any request may wait.
  ::platform::testing::TempDir bin;
  // exec makes the sleep take over the script's process, so no separate child is left behind when
  // that is killed.
  std::string lpstat = bin.Write("lpstat", "#!/bin/sh\nexec sleep 60\n");
  ASSERT_EQ(chmod(lpstat.c_str(), 0755), 0);
  const char* path = std::getenv("PATH");
  const std::string saved = path ? path : "";
  setenv("PATH", (bin.path().string() + ":" + saved).c_str(), 1);
  PrintSystem system(std::make_shared<::platform::process::SpawnRunner>());
  const auto started = std::chrono::steady_clock::now();
  auto queues = system.Queues(Context::Background());
  const auto took = std::chrono::steady_clock::now() - started;
  // Set back before the checks, because a failing ASSERT leaves the test at once.
  setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(queues);
  EXPECT_EQ(service::MapIOError(queues.error()), "io_error") << queues.error().Text();
  // Shows that the tool really hung until the limit and did not fail early for another reason.
  EXPECT_GE(took, kToolLimit);
  EXPECT_LT(took, kToolLimit + std::chrono::seconds(10));
}

}  // namespace
}  // namespace quillon::device
