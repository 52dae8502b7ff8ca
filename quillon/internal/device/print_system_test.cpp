#include "quillon/internal/device/print_system.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/process/fake_runner.h"
#include "quillon/internal/service/service.h"

namespace quillon::device {
namespace {

using ::platform::Context;
using ::platform::process::Output;
using ::platform::process::testing::FakeRunner;

TEST(PrintSystemParseTest, TheQueueListKnowsIdlePrintingAndPausedQueues) {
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
  for (const auto& c : cases) EXPECT_EQ(USBPortFor(list, c.serial), c.want) << c.serial;
  EXPECT_EQ(USBPortFor(ParseDeviceList("network socket\nnetwork ipp\n"), "SN-0001"), "");
  EXPECT_EQ(SerialOfURI("usb://A/B?interface=1&serial=Q%41"), "QA");
  EXPECT_EQ(SerialOfURI("usb://A/B"), "");

  const std::string queue_devices =
      "device for Counter: usb://EPSON/TM-T20II?serial=X5E1234567\n"
      "device for Bar: socket://10.0.0.5:9100\n";
  EXPECT_EQ(ParseQueueDevice(queue_devices, "counter"), "usb://EPSON/TM-T20II?serial=X5E1234567");
  EXPECT_EQ(ParseQueueDevice(queue_devices, "Kitchen"), std::nullopt);

  const std::string models = "drv:///sample.drv/generic.ppd Generic PostScript Printer\neverywhere IPP Everywhere\n";
  EXPECT_TRUE(ListsModel(models, "everywhere"));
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
    EXPECT_EQ(service::MapIOError(MapToolError(c.output, "exit status 1")), c.want_code) << c.output;
  }
}

TEST(PrintSystemTest, NamesTravelOnlyInTheEnvironmentOfAFixedScript) {
  auto runner = std::make_shared<FakeRunner>();
  PrintSystem system(runner);
  const std::string hostile = "x\"; rm -rf / #$(id)";
  ASSERT_TRUE(system.AddQueue(Context::Background(), hostile, "raw", "usb://A/B?serial=1"));
  ASSERT_TRUE(system.RemoveQueue(Context::Background(), hostile));
  auto commands = runner->Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].path, "/bin/sh");
  EXPECT_EQ(commands[0].args, (std::vector<std::string>{
                                  "-c", R"(exec lpadmin -p "$ZR_QUEUE_NAME" -E -v "$ZR_PORT_NAME" -m "$ZR_DRIVER_NAME")"}));
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  EXPECT_EQ(commands[0].env, (std::vector<std::string>{"LC_ALL=C", "PATH=" + path + ":/usr/sbin:/sbin",
                                                       "ZR_QUEUE_NAME=" + hostile, "ZR_PORT_NAME=usb://A/B?serial=1",
                                                       "ZR_DRIVER_NAME=raw"}));
  EXPECT_EQ(commands[1].args[1], R"(exec lpadmin -x "$ZR_QUEUE_NAME")");
  for (const auto& command : commands) {
    for (const auto& arg : command.args) EXPECT_EQ(arg.find("rm -rf"), std::string::npos);
  }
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

}  // namespace
}  // namespace quillon::device
