#include "quillon/internal/device/raw_write.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/testing/temp_dir.h"
#include "quillon/internal/device/fake_sysfs.h"
#include "quillon/internal/device/linux_io.h"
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

TEST(RawWriteTest, APrinterThatTakesNoDataEndsAtTheLimitAndTheWriteFinishesLater) {
  ::platform::testing::TempDir dir;
  std::string fifo = dir.Join("lp0");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  LinuxIO io({}, nullptr);
  auto written = io.WriteRawUSB(Context::Background(), " " + fifo + " ", "late bytes", 50ms);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().Is(::platform::kDeadlineExceeded)) << written.error().Text();
  EXPECT_EQ(service::MapIOError(written.error()), "io_error");

  // A reader appears: the abandoned write goes through on its own.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::string got;
  while (got.size() < 10) {
    pollfd p{.fd = reader, .events = POLLIN, .revents = 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1);
    char buf[64];
    ssize_t n = read(reader, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
  }
  close(reader);
  EXPECT_EQ(got, "late bytes");
}

TEST(RawWriteTest, NothingToWriteSucceedsUntouchedAndNoPathIsOffline) {
  LinuxIO io({}, nullptr);
  EXPECT_TRUE(io.WriteRawUSB(Context::Background(), "/nonexistent/usb/lp9", "", 5s));
  auto blank = io.WriteRawUSB(Context::Background(), "  ", "x", 5s);
  ASSERT_FALSE(blank);
  EXPECT_EQ(service::MapIOError(blank.error()), "printer_offline");
}

}  // namespace
}  // namespace quillon::device
