/*
 * Checks what log lines the audit calls produce and how free-text reasons are shortened. The
 * fixture swaps the default logger for one that writes to a memory sink, so that Last() can parse
 * the newest line as JSON after each call, and puts the old logger back at the end. The reason
 * test calls AuditReason directly and needs no logger.
 */
#include "tarvos/internal/pos/app/shared/audit.h"

#include <gtest/gtest.h>

#include "platform/logging/memory_sink.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::shared {
namespace {

namespace domain = ::tarvos::pos::domain;

class AuditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<::platform::logging::MemorySink>();
    previous_ = logging::Default();
    // The threshold has to be trace: with a higher one the AuditTrace line would be dropped and
    // the last check would read an older line.
    logging::SetDefault(logging::NewConsoleLogger(sink_, logging::Level::kTrace));
    audit_.operation = "edge.outbox";
    audit_.action = "outbox.list";
    audit_.data_object = "outbox_message";
    audit_.data_direction = "read";
    audit_.meta.device_id = "0190f2c1-node-device";
  }
  void TearDown() override { logging::SetDefault(previous_); }
  // Call only after something was logged, since back() on an empty list is undefined.
  nlohmann::json Last() const { return nlohmann::json::parse(sink_->Lines().back()); }

  std::shared_ptr<::platform::logging::MemorySink> sink_;
  std::shared_ptr<logging::Logger> previous_;
  Audit audit_;
};

TEST_F(AuditTest, OutcomeLevelsFollowTheAnswerTheApiWouldGive) {
  struct Case {
    MaybeError err;
    std::string level, result, code;
  } cases[] = {
      {std::nullopt, "DEBUG", "success", ""},
      {::platform::Error(domain::ErrNotFound), "WARN", "rejected", "NOT_FOUND"},
      {::platform::Error("disk I/O error"), "ERROR", "failed", "INTERNAL_ERROR"},
      // A client that hung up mid-command: its cancellation, below every level a node logs at.
      {::platform::Error::Wrap(::platform::Error(::platform::kCanceled), "list outbox: ", ""), "DEBUG", "canceled",
       "REQUEST_CANCELED"},
  };
  for (const auto& c : cases) {
    AuditOutcome("outbox list finished", {{"limit", int64_t{5}}}, audit_, c.err);
    auto line = Last();
    EXPECT_EQ(line["level"], c.level);
    EXPECT_EQ(line["result"], c.result);
    EXPECT_EQ(line["error_code"], c.code);
    EXPECT_EQ(line["node_device_id"], "0190f2c1...") << "the device id stands in for a blank node id, masked";
    EXPECT_EQ(line["data_object"], "outbox_message");
    EXPECT_EQ(line["limit"], 5);
    // The canceled case has an error code but must carry no reason.
    EXPECT_EQ(line.contains("reason"), c.result == "rejected" || c.result == "failed");
  }
  // The same success that AuditOutcome logs at DEBUG comes out at INFO here.
  AuditLifecycleOutcome("login", {}, audit_, std::nullopt);
  EXPECT_EQ(Last()["level"], "INFO");
  AuditTrace("poll", {}, audit_);
  EXPECT_EQ(Last()["level"], "TRACE");
  EXPECT_EQ(Last()["result"], "attempt");
}

TEST(AuditReasonTest, OneLineAndBounded) {
  EXPECT_EQ(AuditReason(" a\nb\tc\r "), "a b c");
  EXPECT_EQ(AuditReason("   "), "");
  std::string long_text(600, 'x');
  EXPECT_EQ(AuditReason(long_text), std::string(512, 'x') + "...");
  std::string cyrillic;
  for (int i = 0; i < 600; ++i) cyrillic += "ж";
  std::string cut = AuditReason(cyrillic);
  // Each letter takes two bytes in UTF-8, so 512 letters and three dots make 1027 bytes: the limit
  // counts characters and never splits one.
  EXPECT_EQ(cut.size(), 512u * 2 + 3);
}

}  // namespace
}  // namespace tarvos::pos::app::shared
