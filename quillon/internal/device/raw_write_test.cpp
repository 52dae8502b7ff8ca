#include "quillon/internal/device/raw_write.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/testing/temp_dir.h"
#include "platform/testing/wait.h"
#include "quillon/internal/device/fake_sysfs.h"
#include "quillon/internal/device/fake_usblp.h"
#include "quillon/internal/device/linux_io.h"
#include "quillon/internal/device/stuck_fifo.h"
#include "quillon/internal/service/service.h"

namespace quillon::device {
namespace {

using namespace std::chrono_literals;
using ::platform::Context;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RawWriteTest, ErrnoValuesMapToThePortsOutcomes) {
  struct Case {
    int err;
    std::string want_code;
  };
  const Case cases[] = {{EACCES, "access_denied"}, {EPERM, "access_denied"},  {ENOENT, "printer_offline"},
                        {ENODEV, "printer_offline"}, {ENXIO, "printer_offline"}, {ENOTDIR, "printer_offline"},
                        {EIO, "io_error"},          {ENOSPC, "io_error"},       {EBUSY, "io_error"}};
  for (const auto& c : cases) {
    auto error = MapErrno(c.err, "open device");
    EXPECT_EQ(service::MapIOError(error), c.want_code) << c.err;
    EXPECT_EQ(error.Text().rfind(c.want_code + ": open device: ", 0), 0u) << error.Text();
  }
}

TEST(RawWriteTest, TheBytesReachTheDeviceAndFailuresSayWhy) {
  ::platform::testing::TempDir dir;
  std::string node = dir.Write("lp0", "");
  ASSERT_TRUE(WriteDevice(Context::Background(), node, "\x1b@receipt\n", 5s));
  EXPECT_EQ(ReadAll(node), "\x1b@receipt\n");

  struct Case {
    std::string path;
    std::string want_code;
  };
  const Case cases[] = {
      {dir.Join("gone"), "printer_offline"},           // unplugged: the node is gone
      {dir.Join("lp0/sub"), "printer_offline"},        // a path through a non-directory
      {dir.path().string(), "io_error"},               // a directory takes no bytes
      {"/dev/full", "io_error"},                       // the device refuses the write
      {std::string("lp\0x", 4), "io_error"},           // no such path can exist
  };
  for (const auto& c : cases) {
    auto written = WriteDevice(Context::Background(), c.path, "x", 5s);
    ASSERT_FALSE(written) << c.path;
    EXPECT_EQ(service::MapIOError(written.error()), c.want_code) << c.path << ": " << written.error().Text();
  }
}

// A USB printer's driver returns from a write before its transfer ends and
// kills the transfer when the node is closed: a receipt of one block, or the
// last block of a longer one, must be waited for before the close.
TEST(RawWriteTest, EveryBlockReachesAUSBPrinterBeforeTheNodeIsClosed) {
  const std::string receipt = "\x1b@" + std::string(100, 'r') + "\x1dV\x01";
  std::string long_receipt;
  for (int i = 0; long_receipt.size() < 2 * testing::FakeUsblp::kBlock + 500; ++i) {
    long_receipt += "line " + std::to_string(i) + "\n";
  }
  for (const std::string& bytes : {receipt, long_receipt}) {
    SCOPED_TRACE(bytes.size());
    testing::FakeUsblp usb;
    usb.Plug("/dev/usb/lp0");
    ASSERT_TRUE(WriteDevice(Context::Background(), "/dev/usb/lp0", bytes, 5s, usb));
    EXPECT_EQ(usb.Killed("/dev/usb/lp0"), 0u);
    const std::string printed = usb.Printed("/dev/usb/lp0");
    EXPECT_EQ(printed.size(), bytes.size());
    EXPECT_TRUE(printed == bytes);
    EXPECT_FALSE(usb.IsOpen("/dev/usb/lp0"));
  }
}

// A printer that stops taking data while its last block is under way: the
// write fails when its limit passes or its caller gives up, and the block
// the close kills is not counted as printed.
TEST(RawWriteTest, ALastBlockThePrinterNeverTookIsAFailureNotASuccess) {
  const std::string bytes(testing::FakeUsblp::kBlock + 100, 'x');
  struct Case {
    std::string name;
    std::chrono::milliseconds limit;
    bool cancel;
    const ::platform::Sentinel* want;
  };
  const Case cases[] = {{"limit passes", 100ms, false, &::platform::kDeadlineExceeded},
                        {"caller gives up", 10s, true, &::platform::kCanceled}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeUsblp usb;
    usb.Plug("/dev/usb/lp0");
    // The first block goes through; the printer runs out of paper after it.
    usb.RunOutAfter("/dev/usb/lp0", testing::FakeUsblp::kBlock);
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    std::thread canceller;
    if (c.cancel) canceller = std::thread([&usb, cancel = cancel] {
      // Once the last block is pending and the writer waits for it.
      ::platform::testing::WaitFor([&] { return usb.Printed("/dev/usb/lp0").size() == testing::FakeUsblp::kBlock; });
      cancel();
    });
    auto written = WriteDevice(ctx, "/dev/usb/lp0", bytes, c.limit, usb);
    if (canceller.joinable()) canceller.join();
    cancel();
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().Is(*c.want)) << written.error().Text();
    EXPECT_EQ(service::MapIOError(written.error()), "io_error");
    EXPECT_EQ(written.error().Text().rfind("8192 of 8292 bytes written: ", 0), 0u) << written.error().Text();
    EXPECT_EQ(usb.Killed("/dev/usb/lp0"), 100u);
    EXPECT_EQ(usb.Printed("/dev/usb/lp0"), bytes.substr(0, testing::FakeUsblp::kBlock));
  }
}

size_t ThreadCount() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                           std::filesystem::directory_iterator()));
}

TEST(RawWriteTest, AWriteThatPassesItsLimitHasStoppedAndPrintsNothingLater) {
  struct Case {
    std::string name;
    std::chrono::milliseconds limit;
    bool cancel;  // the caller gives up instead of the limit passing
    const ::platform::Sentinel* want;
  };
  const Case cases[] = {{"limit passes", 50ms, false, &::platform::kDeadlineExceeded},
                        {"caller gives up", 10s, true, &::platform::kCanceled}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::platform::testing::TempDir dir;
    testing::FakeSysfs sysfs(dir.path());
    sysfs.AddPrinter(0, "1-1", "0416", "5011", "SN-0001", /*make_node=*/false);
    testing::StuckFifo printer(sysfs.Node(0));
    LinuxIO io(sysfs.Roots(), nullptr);
    auto found = io.DiscoverUSB(Context::Background());
    ASSERT_TRUE(found && found->size() == 1u);
    const store::DiscoveredDevice device{.binding_ref = found->at(0).binding_ref,
                                         .raw_device_path = found->at(0).raw_device_path};
    const size_t threads = ThreadCount();
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    std::thread canceller;
    if (c.cancel) canceller = std::thread([&cancel] {
      std::this_thread::sleep_for(50ms);
      cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    auto written = io.WriteRawUSB(ctx, device, std::string(100, 'x') + "late bytes", c.limit);
    const auto took = std::chrono::steady_clock::now() - started;
    if (canceller.joinable()) canceller.join();
    cancel();
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().Is(*c.want)) << written.error().Text();
    EXPECT_EQ(service::MapIOError(written.error()), "io_error");
    EXPECT_LT(took, 5s);
    // Nothing is left running: no thread, and once the printer takes data
    // again the receipt does not come out after all.
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_EQ(printer.Drain().find("late bytes"), std::string::npos);
  }
}

TEST(RawWriteTest, ADeviceNobodyListensOnFailsAtOnceWithoutWaiting) {
  // A FIFO without a reader: an open that blocked would hang until someone
  // came, the open check of a new queue included.
  ::platform::testing::TempDir dir;
  std::string fifo = dir.Join("lp0");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const size_t threads = ThreadCount();
  for (std::string bytes : {"receipt", ""}) {
    const auto started = std::chrono::steady_clock::now();
    auto written = WriteDevice(Context::Background(), fifo, bytes, 10s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    ASSERT_FALSE(written) << bytes;
    EXPECT_EQ(service::MapIOError(written.error()), "printer_offline") << written.error().Text();
  }
  EXPECT_EQ(ThreadCount(), threads);
}

TEST(RawWriteTest, NothingToWriteSucceedsUntouchedAndAPrinterNobodyCarriesIsOffline) {
  ::platform::testing::TempDir dir;
  testing::FakeSysfs sysfs(dir.path());
  sysfs.AddPrinter(0, "1-1", "0416", "5011", "SN-0001");
  LinuxIO io(sysfs.Roots(), nullptr);
  EXPECT_TRUE(io.WriteRawUSB(Context::Background(), {.binding_ref = "usb:0416:5011:00000000000000a1"}, "", 5s));
  // A stored node that exists is no proof: the reference decides.
  const store::DiscoveredDevice devices[] = {{.binding_ref = "  ", .raw_device_path = sysfs.Node(0)},
                                             {.binding_ref = "usb:0416:5011:00000000000000a1", .raw_device_path = sysfs.Node(0)}};
  for (const auto& device : devices) {
    auto written = io.WriteRawUSB(Context::Background(), device, "x", 5s);
    ASSERT_FALSE(written) << device.binding_ref;
    EXPECT_EQ(service::MapIOError(written.error()), "printer_offline") << written.error().Text();
  }
  EXPECT_EQ(ReadAll(sysfs.Node(0)), "");
}

}  // namespace
}  // namespace quillon::device
