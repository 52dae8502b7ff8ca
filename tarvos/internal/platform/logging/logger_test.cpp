#include "tarvos/internal/platform/logging/logger.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/logging/memory_sink.h"
#include "tarvos/internal/platform/logging/telemetry.h"

namespace tarvos::platform::logging {
namespace {

// Replaces the time stamp, checking its form on the way.
std::string StripTime(const std::string& line) {
  static const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z)");
  EXPECT_TRUE(std::regex_search(line, stamp)) << line;
  return std::regex_replace(line, stamp, "T");
}

struct ProcessFixture {
  std::shared_ptr<::platform::logging::MemorySink> console = std::make_shared<::platform::logging::MemorySink>();
  std::shared_ptr<::platform::logging::MemorySink> file = std::make_shared<::platform::logging::MemorySink>();
  std::shared_ptr<Logger> logger;
  explicit ProcessFixture(Level min) : logger(NewProcessLogger(console, file, min)) {}
};

TEST(ProcessLoggerTest, MinimumLevelGatesBothOutputs) {
  ProcessFixture info(Level::kInfo);
  info.logger->Debug("hidden");
  info.logger->Trace("hidden");
  EXPECT_TRUE(info.console->Lines().empty());
  EXPECT_TRUE(info.file->Lines().empty());
  info.logger->Info("shown");
  EXPECT_EQ(info.console->Lines().size(), 1u);
  EXPECT_EQ(info.file->Lines().size(), 1u);

  ProcessFixture trace(Level::kTrace);
  trace.logger->Trace("t");
  trace.logger->Debug("d");
  trace.logger->Write(static_cast<Level>(-6), "between");
  trace.logger->Error("e");
  ASSERT_EQ(trace.console->Lines().size(), 4u);
  ASSERT_EQ(trace.file->Lines().size(), 4u);
  EXPECT_EQ(StripTime(trace.console->Lines()[0]), R"({"time":"T","level":"TRACE","msg":"t"})" "\n");
  EXPECT_EQ(StripTime(trace.file->Lines()[2]), "time=T level=DEBUG msg=between\n");
}

TEST(ProcessLoggerTest, ConsoleStillWrittenWhenTheFileFails) {
  ProcessFixture fx(Level::kInfo);
  fx.file->FailWith("write log output: no space left on device");
  fx.logger->Info("still on console", {{"k", 1}});
  ASSERT_EQ(fx.console->Lines().size(), 1u);
  EXPECT_EQ(StripTime(fx.console->Lines()[0]), R"({"time":"T","level":"INFO","msg":"still on console","k":1})" "\n");
}

TEST(TelemetryTest, FixedAttributesOnConsoleBlanksLeftOutOfFile) {
  ProcessFixture fx(Level::kDebug);
  LogFields fields{.operation = " order.create ", .action = "insert", .result = "success", .error_code = "",
                   .request_id = "  ", .node_device_id = "0190d5a2-7c3e-7a10-9b7d-3f2a1c4e5b6d",
                   .client_device_id = "dev-1234", .session_id = "", .actor_employee_id = " emp-000000042 "};
  std::optional<::platform::Error> no_error;
  Log(fx.logger.get(), Level::kInfo, "order created", fields, {{"error", no_error}, {"items", 3}});
  ASSERT_EQ(fx.console->Lines().size(), 1u);
  EXPECT_EQ(StripTime(fx.console->Lines()[0]),
            R"({"time":"T","level":"INFO","msg":"order created","operation":"order.create","action":"insert",)"
            R"("result":"success","error_code":"","request_id":"","node_device_id":"0190d5a2...",)"
            R"("client_device_id":"dev-1234","session_id":"","actor_employee_id":"emp-0000...","error":null,"items":3})"
            "\n");
  EXPECT_EQ(StripTime(fx.file->Lines()[0]),
            "time=T level=INFO msg=\"order created\" operation=order.create action=insert result=success "
            "node_device_id=0190d5a2... client_device_id=dev-1234 actor_employee_id=emp-0000... items=3\n");
}

TEST(TelemetryTest, LogDataPutsDataAttributesBetweenFixedAndExtra) {
  auto console = std::make_shared<::platform::logging::MemorySink>();
  auto logger = NewConsoleLogger(console, Level::kInfo);
  DataLogFields fields;
  fields.operation = "sync.send";
  fields.data_object = " order ";
  fields.data_object_id = "0190d5a2-7c3e-7a10-9b7d-3f2a1c4e5b6d";
  fields.data_direction = "outbound ";
  LogData(logger.get(), Level::kWarn, "sent", fields, {{"attempt", 2}});
  LogData(logger.get(), Level::kDebug, "filtered", fields);
  ASSERT_EQ(console->Lines().size(), 1u);
  EXPECT_EQ(StripTime(console->Lines()[0]),
            R"({"time":"T","level":"WARN","msg":"sent","operation":"sync.send","action":"","result":"",)"
            R"("error_code":"","request_id":"","node_device_id":"","client_device_id":"","session_id":"",)"
            R"("actor_employee_id":"","data_object":"order","data_object_id":"0190d5a2...",)"
            R"("data_direction":"outbound","attempt":2})"
            "\n");
}

TEST(TelemetryTest, NullLoggerMeansTheDefault) {
  std::shared_ptr<Logger> previous = Default();
  ASSERT_NE(previous, nullptr);
  auto sink = std::make_shared<::platform::logging::MemorySink>();
  SetDefault(NewTextLogger(sink, Level::kInfo));
  Log(nullptr, Level::kInfo, "via default", LogFields{.operation = "op"});
  SetDefault(nullptr);  // ignored
  Default()->Info("again");
  SetDefault(previous);
  ASSERT_EQ(sink->Lines().size(), 2u);
  EXPECT_EQ(StripTime(sink->Lines()[0]), "time=T level=INFO msg=\"via default\" operation=op\n");
}

TEST(MaskIDTest, KeepsEightBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"0190d5a2-7c3e-7a10-9b7d-3f2a1c4e5b6d", "0190d5a2..."},
      {"abcdefgh", "abcdefgh"},
      {" abcdefgh\t", "abcdefgh"},
      {"abcdefghi", "abcdefgh..."},
      {"short", "short"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(MaskID(id), want) << "'" << id << "'";
}

}  // namespace
}  // namespace tarvos::platform::logging
