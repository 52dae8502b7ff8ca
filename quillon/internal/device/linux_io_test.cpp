/*
 * Runs LinuxIO against a fake sysfs tree and a runner that records the print system commands and
 * answers them with scripted output. A test registers answers with On, builds a device record from
 * DiscoverUSB, calls a queue method, then checks the result and which scripts ran, in what order
 * and with which environment values. The order counts as much as the result: the checks come
 * before the first lpadmin, and a rename removes the old queue only once its copy is complete.
 */
#include "quillon/internal/device/linux_io.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/process/fake_runner.h"
#include "platform/testing/temp_dir.h"
#include "quillon/internal/device/fake_sysfs.h"
#include "quillon/internal/service/service.h"

namespace quillon::device {
namespace {

using ::platform::Context;
using ::platform::process::Output;
using ::platform::process::testing::FakeRunner;

// The other printer's port comes first: only its serial picks the right one.
constexpr const char* kPorts =
    "network socket\n"
    "direct usb://Other/Model?serial=SN-0002\n"
    "direct usb://Winbond/POS-80?serial=SN-0001\n";

// Two printers with the same vendor and product ids, so only the serial tells them apart. Members
// are declared in the order they depend on each other: the tree needs the directory, and io_ needs
// the tree's roots and the runner. The constructor adds the printers after io_ is built, which
// works because LinuxIO reads sysfs on each call.
class LinuxIOTest : public ::testing::Test {
 protected:
  LinuxIOTest() {
    sysfs_.AddPrinter(0, "1-1", "0416", "5011", "SN-0001");
    sysfs_.AddPrinter(1, "1-2", "0416", "5011", "SN-0002");
    runner_->On("lpinfo --include-schemes usb -v", {0, kPorts});
  }
  // The record comes from a real discovery, so Locate can find its binding reference again. Its
  // queue_name stays empty, which makes the name derive from the ids, as in "USB_0416-5011".
  store::DiscoveredDevice Device(int n = 0) {
    auto found = io_.DiscoverUSB(ctx_);
    EXPECT_TRUE(found);
    const auto& d = found->at(static_cast<size_t>(n));
    return {.binding_ref = d.binding_ref, .transport = "usb", .raw_device_path = d.raw_device_path};
  }
  // The scripts run, in order.
  std::vector<std::string> Scripts() const {
    std::vector<std::string> out;
    // The script text is args[1]; the values it refers to travel in the environment, which EnvOf
    // reads by the same command index.
    for (const auto& c : runner_->Commands()) out.push_back(c.args.at(1));
    return out;
  }
  std::string EnvOf(size_t i, const std::string& name) const {
    const auto commands = runner_->Commands();
    for (const auto& e : commands.at(i).env) {
      // The "=" in the prefix keeps a name from matching a longer one that begins with it.
      if (e.rfind(name + "=", 0) == 0) return e.substr(name.size() + 1);
    }
    // Tells a variable that was not passed from one passed with an empty value.
    return "<unset>";
  }

  const Context ctx_ = Context::Background();
  ::platform::testing::TempDir dir_;
  testing::FakeSysfs sysfs_{dir_.path()};
  std::shared_ptr<FakeRunner> runner_ = std::make_shared<FakeRunner>();
  LinuxIO io_{sysfs_.Roots(), runner_};
};

// A paused queue still counts as existing: one lpstat run finds it, and no port lookup, driver
// check or state change follows.
TEST_F(LinuxIOTest, AnExistingQueueIsUsedAsItIsWithoutOpeningTheDevice) {
  runner_->On("lpstat -p", {0, "printer USB_0416-5011 disabled since x -\n\tpaused\n"});
  auto device = Device();
  std::filesystem::remove(device.raw_device_path);  // would fail the open check
  auto queue = io_.EnsureQueue(ctx_, device, {});
  ASSERT_TRUE(queue) << queue.error().Text();
  EXPECT_EQ(*queue, "USB_0416-5011");
  EXPECT_EQ(Scripts(), (std::vector<std::string>{"exec lpstat -p"}));
}

// No answer is registered for lpstat, so no queue is found and the whole creation path runs. The
// outer spaces of the name are dropped and the inner one becomes an underscore. The "raw" model
// causes no "lpinfo -m" run.
TEST_F(LinuxIOTest, ANewQueueIsARawQueueOnThePortWithThePrintersSerial) {
  auto queue = io_.EnsureQueue(ctx_, Device(), {.queue_name = " Counter 1 "});
  ASSERT_TRUE(queue) << queue.error().Text();
  EXPECT_EQ(*queue, "Counter_1");
  // An assertion that stops the test, because the lines below index into these three commands.
  ASSERT_EQ(Scripts(), (std::vector<std::string>{"exec lpstat -p", "exec lpinfo --include-schemes usb -v",
                                                 R"(exec lpadmin -p "$ZR_QUEUE_NAME" -E -v "$ZR_PORT_NAME" -m "$ZR_DRIVER_NAME")"}));
  EXPECT_EQ(EnvOf(2, "ZR_QUEUE_NAME"), "Counter_1");
  EXPECT_EQ(EnvOf(2, "ZR_PORT_NAME"), "usb://Winbond/POS-80?serial=SN-0001");
  EXPECT_EQ(EnvOf(2, "ZR_DRIVER_NAME"), "raw");
  EXPECT_EQ(EnvOf(2, "LC_ALL"), "C");

  // The second printer of the model gets its own port under the derived name.
  auto second = io_.EnsureQueue(ctx_, Device(1), {});
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, "USB_0416-5011");
  // Commands 0 to 2 made the first queue and 3 to 5 this one, so index 5 is its lpadmin run. The
  // lpstat answer has not changed in between, so this call creates a queue as well.
  EXPECT_EQ(EnvOf(5, "ZR_PORT_NAME"), "usb://Other/Model?serial=SN-0002");
}

TEST_F(LinuxIOTest, WithoutItsSerialThePrinterTakesTheFirstUSBPortAndADriverMustExist) {
  testing::FakeSysfs other(dir_.path() / "other");
  other.AddPrinter(0, "1-1.4", "0416", "5011", std::nullopt);
  LinuxIO io(other.Roots(), runner_);
  runner_->On("lpinfo -m", {0, "everywhere IPP Everywhere\n"});
  auto found = io.DiscoverUSB(ctx_);
  ASSERT_TRUE(found);
  store::DiscoveredDevice device{.binding_ref = found->at(0).binding_ref, .raw_device_path = found->at(0).raw_device_path};
  auto queue = io.EnsureQueue(ctx_, device, {.driver_name = "everywhere"});
  ASSERT_TRUE(queue) << queue.error().Text();
  // Index 3, not 2: a named driver adds an "lpinfo -m" run between the port lookup and lpadmin.
  EXPECT_EQ(EnvOf(3, "ZR_PORT_NAME"), "usb://Other/Model?serial=SN-0002");
  EXPECT_EQ(EnvOf(3, "ZR_DRIVER_NAME"), "everywhere");

  // The scripted driver list holds only "everywhere", so this request gets past the printer and
  // port steps and fails at the driver check.
  auto missing = io.EnsureQueue(ctx_, device, {.queue_name = "Bar", .driver_name = "Epson TM"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(service::MapIOError(missing.error()), "printer_offline") << missing.error().Text();
}

// Each case breaks one step of queue creation and names the code that MapIOError must give for it.
// Apart from the case where lpadmin itself is refused, no lpadmin command may have run.
TEST_F(LinuxIOTest, QueueCreationFailuresComeBeforeThePrintSystemChanges) {
  struct Case {
    std::string name;
    std::function<void(store::DiscoveredDevice&, FakeRunner&)> arrange;
    std::string want_code;
  };
  // The "unplugged" case removes only the node and leaves the sysfs entry, unlike the case before
  // it, whose reference matches no printer.
  const std::vector<Case> cases = {
      {"no binding reference", [](store::DiscoveredDevice& d, FakeRunner&) { d.binding_ref = " "; }, "printer_offline"},
      {"no printer carries it", [](store::DiscoveredDevice& d, FakeRunner&) { d.binding_ref = "usb:0416:5011:00000000000000a1"; },
       "printer_offline"},
      {"unplugged", [](store::DiscoveredDevice& d, FakeRunner&) { std::filesystem::remove(d.raw_device_path); },
       "printer_offline"},
      {"no USB port", [](store::DiscoveredDevice&, FakeRunner& r) { r.On("lpinfo --include-schemes usb -v", {0, "network socket\n"}); },
       "printer_offline"},
      {"listing denied", [](store::DiscoveredDevice&, FakeRunner& r) { r.On("lpstat -p", {1, "lpstat: Forbidden\n"}); },
       "access_denied"},
      {"adding denied", [](store::DiscoveredDevice&, FakeRunner& r) { r.On("lpadmin", {1, "lpadmin: Forbidden\n"}); },
       "access_denied"},
  };
  for (const auto& c : cases) {
    auto runner = std::make_shared<FakeRunner>();
    ::platform::testing::TempDir dir;
    testing::FakeSysfs sysfs(dir.path());
    sysfs.AddPrinter(0, "1-1", "0416", "5011", "SN-0001");
    LinuxIO io(sysfs.Roots(), runner);
    auto found = io.DiscoverUSB(ctx_);
    ASSERT_TRUE(found);
    store::DiscoveredDevice device{.binding_ref = found->at(0).binding_ref,
                                   .raw_device_path = found->at(0).raw_device_path};
    // Runs before the usual port list is registered: the "no USB port" case sets its own answer
    // for the same command, and the test relies on that earlier answer being used.
    c.arrange(device, *runner);
    runner->On("lpinfo --include-schemes usb -v", {0, kPorts});
    auto queue = io.EnsureQueue(ctx_, device, {});
    ASSERT_FALSE(queue) << c.name;
    EXPECT_EQ(service::MapIOError(queue.error()), c.want_code) << c.name << ": " << queue.error().Text();
    // Here lpadmin has to run in order to be refused, so the check below does not apply.
    if (c.name == "adding denied") continue;
    for (const auto& command : runner->Commands()) {
      EXPECT_EQ(command.args[1].find("lpadmin"), std::string::npos) << c.name;
    }
  }
}

// Follows a rename with a new driver through all six commands: find the queue, check the driver,
// read the old settings, add the copy, remove the old queue, set the driver. The driver list is
// read once. No state command runs, because the old queue is enabled and accepting.
TEST_F(LinuxIOTest, AnUpdateCopiesTheQueueUnderItsNewNameAndSetsTheDriver) {
  runner_->On("lpstat -p", {0, "printer Counter is idle.  enabled since x\n"});
  runner_->On("lpoptions -p",
              {0, "device-uri=usb://Winbond/POS-80?serial=SN-0001 printer-make-and-model='Local Raw Printer' "
                  "printer-state=3 printer-is-accepting-jobs=true\n"});
  runner_->On("lpinfo -m", {0, "everywhere IPP Everywhere\n"});
  auto device = Device();
  // With no queue_name in the options, the device's own names the queue to update.
  device.queue_name = "Counter";
  auto queue = io_.UpdateQueue(ctx_, device, {.new_queue_name = "Counter 2", .driver_name = "everywhere"});
  ASSERT_TRUE(queue) << queue.error().Text();
  EXPECT_EQ(*queue, "Counter_2");
  EXPECT_EQ(Scripts(), (std::vector<std::string>{
                           "exec lpstat -p", "exec lpinfo -m", R"(exec lpoptions -p "$ZR_QUEUE_NAME")",
                           R"(exec lpadmin -p "$ZR_QUEUE_NAME" -E -v "$ZR_PORT_NAME" -m "$ZR_DRIVER_NAME")",
                           R"(exec lpadmin -x "$ZR_QUEUE_NAME")",
                           R"(exec lpadmin -p "$ZR_QUEUE_NAME" -m "$ZR_DRIVER_NAME")"}));
  EXPECT_EQ(EnvOf(3, "ZR_QUEUE_NAME"), "Counter_2");
  // The copy's port is the old queue's device-uri; no "lpinfo --include-schemes usb -v" ran to
  // look one up.
  EXPECT_EQ(EnvOf(3, "ZR_PORT_NAME"), "usb://Winbond/POS-80?serial=SN-0001");
  EXPECT_EQ(EnvOf(3, "ZR_DRIVER_NAME"), "everywhere");
  EXPECT_EQ(EnvOf(4, "ZR_QUEUE_NAME"), "Counter");
  EXPECT_EQ(EnvOf(5, "ZR_QUEUE_NAME"), "Counter_2");

  // The same name, or one that differs only in case, renames nothing.
  for (std::string same : {"Counter", "COUNTER"}) {
    size_t before = runner_->Commands().size();
    auto kept = io_.UpdateQueue(ctx_, device, {.new_queue_name = same});
    ASSERT_TRUE(kept);
    // For "COUNTER" too, the result keeps the spelling lpstat listed.
    EXPECT_EQ(*kept, "Counter");
    EXPECT_EQ(runner_->Commands().size(), before + 1) << same;  // the existence check only
  }
}

// Without a driver in the request, the copy must take its model, URI and state from the old
// queue's lpoptions output.
TEST(LinuxIORenameTest, ARenameWithoutADriverKeepsTheDriverAndTheQueuesState) {
  struct Case {
    std::string name;
    std::string options;  // what lpoptions lists for the old queue
    std::string want_model;
    std::string want_state;  // "enabled accepting" of the set-state run; empty: none runs
  };
  // State 5 counts as not enabled, while 3 and 4 count as enabled. The last two cases write the
  // same driver text once in quotes and once with escaped spaces, and both must lead to the same
  // model.
  const Case cases[] = {
      {"raw and running", "printer-make-and-model='Local Raw Printer' printer-state=3 printer-is-accepting-jobs=true",
       "raw", ""},
      {"a driver, paused and refusing jobs",
       "printer-make-and-model='Generic PostScript Printer' printer-state=5 printer-is-accepting-jobs=false",
       "drv:///sample.drv/generic.ppd", "no no"},
      {"a driver, refusing jobs only",
       R"(printer-make-and-model=Generic\ PostScript\ Printer printer-state=4 printer-is-accepting-jobs=false)",
       "drv:///sample.drv/generic.ppd", "yes no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::platform::testing::TempDir dir;
    testing::FakeSysfs sysfs(dir.path());
    sysfs.AddPrinter(0, "1-1", "0416", "5011", "SN-0001");
    auto runner = std::make_shared<FakeRunner>();
    // Every case lists the queue as disabled here, yet the first expects no state command: the
    // state must be read from lpoptions, not from this line.
    runner->On("lpstat -p", {0, "printer Counter disabled since x -\n\tPaused\n"});
    // A file URI matches neither the printer nor a USB port, so finding it on the copy proves it
    // was carried over.
    runner->On("lpoptions -p", {0, "copies=1 device-uri=file:///var/spool/counter.prn " + c.options +
                                       " printer-info=Counter\n"});
    runner->On("lpinfo -m", {0, "drv:///sample.drv/dymo.ppd DYMO Label Printer\n"
                                "drv:///sample.drv/generic.ppd Generic PostScript Printer\n"});
    LinuxIO io(sysfs.Roots(), runner);
    auto found = io.DiscoverUSB(Context::Background());
    ASSERT_TRUE(found);
    store::DiscoveredDevice device{.binding_ref = found->at(0).binding_ref,
                                   .transport = "usb",
                                   .raw_device_path = found->at(0).raw_device_path,
                                   .queue_name = "Counter"};
    auto queue = io.UpdateQueue(Context::Background(), device, {.new_queue_name = "Bar"});
    ASSERT_TRUE(queue) << queue.error().Text();
    EXPECT_EQ(*queue, "Bar");
    // These stay empty when no matching command runs, so an empty want_state also proves that no
    // state was set.
    std::string added_model, added_uri, state;
    for (const auto& command : runner->Commands()) {
      std::map<std::string, std::string> env;
      // Splits at the first "=", so a value that contains one, such as a URI with "serial=", stays
      // whole.
      for (const auto& e : command.env) env[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
      // With no driver given, adding the copy is the only "lpadmin -p" run, so these values are
      // not overwritten by a later one.
      if (command.args[1].find("lpadmin -p") != std::string::npos) {
        added_model = env["ZR_DRIVER_NAME"];
        added_uri = env["ZR_PORT_NAME"];
        EXPECT_EQ(env["ZR_QUEUE_NAME"], "Bar");
      }
      if (command.args[1].find("cupsenable") != std::string::npos) {
        state = env["ZR_ENABLED"] + " " + env["ZR_ACCEPTING"];
        EXPECT_EQ(env["ZR_QUEUE_NAME"], "Bar");
      }
    }
    EXPECT_EQ(added_model, c.want_model);
    EXPECT_EQ(added_uri, "file:///var/spool/counter.prn");
    EXPECT_EQ(state, c.want_state);
    // The removal is the last command, after any state change on the copy.
    EXPECT_NE(runner->Commands().back().args[1].find("lpadmin -x"), std::string::npos);
  }
}

// Covers the three outcomes: true for a queue removed, false for one that does not exist, and an
// error for a blank name.
TEST_F(LinuxIOTest, DeletingRemovesAnExistingQueueOnly) {
  runner_->On("lpstat -p", {0, "printer Counter is idle.  enabled since x\n"});
  auto removed = io_.DeleteQueue(ctx_, " counter ");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  // Command 0 is the listing and 1 the removal, which gets the listed spelling, not the trimmed "
  // counter ".
  EXPECT_EQ(EnvOf(1, "ZR_QUEUE_NAME"), "Counter");
  auto missing = io_.DeleteQueue(ctx_, "Kitchen");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto blank = io_.DeleteQueue(ctx_, " ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(service::MapIOError(blank.error()), "printer_offline");
}

}  // namespace
}  // namespace quillon::device
