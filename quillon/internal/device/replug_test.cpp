// A printer keeps its binding when it is unplugged and plugged in again:
// the request service over the Linux device layer on a sysfs tree of the
// test's own, where the kernel hands out the lp<N> numbers in plug order as
// it does on a real machine. No discovery runs after the first one.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/clock/clock.h"
#include "platform/logging/memory_sink.h"
#include "platform/process/fake_runner.h"
#include "platform/testing/temp_dir.h"
#include "quillon/internal/device/fake_sysfs.h"
#include "quillon/internal/device/linux_io.h"
#include "quillon/internal/service/service.h"

namespace quillon::device {
namespace {

namespace agentlink = ::platform::agentlink;
using ::platform::Context;

class ReplugTest : public ::testing::Test {
 protected:
  ReplugTest() {
    // Two printers of one model, told apart by their serials.
    sysfs_.AddPrinter(0, "1-1", "0416", "5011", "SN-COUNTER");
    sysfs_.AddPrinter(1, "1-2", "0416", "5011", "SN-HALL");
    EXPECT_TRUE(store_.Migrate(ctx_));
    auto found = service_.Discover(ctx_, {.scan_usb = true});
    EXPECT_EQ(found.size(), 2u);
    for (const auto& d : found) {
      auto stored = store_.GetDiscoveredDevice(ctx_, d.binding_ref);
      EXPECT_TRUE(stored);
      if (stored && stored->raw_device_path == sysfs_.Node(0)) counter_ = d.binding_ref;
      if (stored && stored->raw_device_path == sysfs_.Node(1)) hall_ = d.binding_ref;
    }
    EXPECT_FALSE(counter_.empty());
    EXPECT_FALSE(hall_.empty());
  }

  agentlink::PrintResultPayload Print(const std::string& ref, const std::string& job, const std::string& text) {
    return service_.SendPrint(ctx_, "msg-" + job,
                              {.transport = "usb",
                               .binding_ref = ref,
                               .payload_base64 = agentlink::EncodeBase64(text),
                               .timeout_ms = 2000,
                               .job_id = job});
  }
  static std::string Printed(const std::string& node) {
    std::ifstream in(node, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  const Context ctx_ = Context::Background();
  ::platform::testing::TempDir dir_;
  testing::FakeSysfs sysfs_{dir_.path()};
  std::unique_ptr<::platform::sqlite::Database> db_ =
      std::move(*::platform::sqlite::Database::OpenRaw(dir_.Join("quillon.db")));
  store::Store store_{*db_};
  std::shared_ptr<::platform::process::testing::FakeRunner> runner_ =
      std::make_shared<::platform::process::testing::FakeRunner>();
  LinuxIO io_{sysfs_.Roots(), runner_};
  service::Service service_{store_, &io_, std::make_shared<::platform::clock::SystemClock>(),
                            std::make_shared<logging::Logger>(std::make_shared<::platform::logging::MemorySink>())};
  std::string counter_;
  std::string hall_;
};

TEST_F(ReplugTest, AnUnpluggedPrinterIsOfflineAndPrintsUnderItsNewNumberOnceBack) {
  sysfs_.Unplug(0);
  EXPECT_EQ(Print(counter_, "job-1", "bill 1").ToJSON().dump(), R"({"status":"failed","error_code":"printer_offline"})");

  // Back on another port of the hub while lp0 went to a printer of another
  // model: the counter's bill goes to lp2, where the counter printer is now.
  sysfs_.AddPrinter(0, "1-3", "04b8", "0202", "SN-OTHER");
  sysfs_.AddPrinter(2, "1-1", "0416", "5011", "SN-COUNTER");
  // (A node here is a plain file that each print writes from its start.)
  EXPECT_EQ(Print(counter_, "job-1", "bill 1").status, "sent");
  EXPECT_EQ(Printed(sysfs_.Node(2)), "bill 1");
  EXPECT_EQ(Print(counter_, "job-2", "bill two").status, "sent");
  EXPECT_EQ(Printed(sysfs_.Node(2)), "bill two");
  EXPECT_EQ(Printed(sysfs_.Node(0)), "");
  EXPECT_EQ(Printed(sysfs_.Node(1)), "");
}

TEST_F(ReplugTest, TwoPrintersOfOneModelThatSwappedNumbersEachPrintTheirOwnReceipts) {
  sysfs_.Unplug(0);
  sysfs_.Unplug(1);
  // Plugged in again the other way round: the hall printer came first.
  sysfs_.AddPrinter(0, "1-2", "0416", "5011", "SN-HALL");
  sysfs_.AddPrinter(1, "1-1", "0416", "5011", "SN-COUNTER");
  EXPECT_EQ(Print(counter_, "job-check", "till check").status, "sent");
  EXPECT_EQ(Print(hall_, "job-precheck", "hall precheck").status, "sent");
  EXPECT_EQ(Printed(sysfs_.Node(1)), "till check");
  EXPECT_EQ(Printed(sysfs_.Node(0)), "hall precheck");
}

}  // namespace
}  // namespace quillon::device
