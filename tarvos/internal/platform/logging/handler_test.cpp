#include "tarvos/internal/platform/logging/handler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/testing/temp_dir.h"
#include "platform/logging/batched_sink.h"
#include "platform/logging/memory_sink.h"

namespace tarvos::platform::logging {
namespace {

using namespace std::chrono;

const TimePoint kTime = sys_days{2026y / 12 / 14} + 10h + 22min + 33s + nanoseconds(123456789);

Record MakeRecord(Level level, std::string msg, std::vector<Attr> attrs) {
  return Record{kTime, level, std::move(msg), std::move(attrs)};
}

TEST(HandlerTest, JSONLineKeepsEveryAttributeInOrder) {
  std::optional<::platform::Error> absent;
  Record record = MakeRecord(Level::kInfo, "order \"A\" paid",
                             {{"s", "text"}, {"empty", ""}, {"blank", "  "}, {"n", 42}, {"u", 7u}, {"neg", int64_t{-3}},
                              {"d", 2.5}, {"b", true}, {"error", absent},
                              {"cause", ::platform::Error("disk full")}, {"s", std::string_view("dup")}});
  EXPECT_EQ(FormatJSONLine(record),
            R"({"time":"2026-12-14T10:22:33.123456789Z","level":"INFO","msg":"order \"A\" paid",)"
            R"("s":"text","empty":"","blank":"  ","n":42,"u":7,"neg":-3,"d":2.5,"b":true,"error":null,)"
            R"("cause":"disk full","s":"dup"})"
            "\n");
}

TEST(HandlerTest, TextLineDropsBlankTextsAndEmptyValues) {
  std::optional<::platform::Error> absent;
  Record record = MakeRecord(Level::kWarn, "printer offline",
                             {{"printer", "kitchen 1"}, {"empty", ""}, {"blank", " \t"}, {"error", absent},
                              {"count", 0}, {"ok", false}, {"ratio", 1e6}, {"path", "/var/log/x=y"},
                              {"cause", ::platform::Error("write: broken pipe")}});
  EXPECT_EQ(FormatTextLine(record),
            "time=2026-12-14T10:22:33.123456789Z level=WARN msg=\"printer offline\" printer=\"kitchen 1\" count=0 "
            "ok=false ratio=1e+06 path=\"/var/log/x=y\" cause=\"write: broken pipe\"\n");
}

TEST(HandlerTest, BlankMessageHasNoMsgPairInTheTextLine) {
  for (std::string msg : {"", "   "}) {
    Record record = MakeRecord(Level::kInfo, msg, {{"k", "v"}});
    EXPECT_EQ(FormatTextLine(record), "time=2026-12-14T10:22:33.123456789Z level=INFO k=v\n");
    EXPECT_NE(FormatJSONLine(record).find(R"("msg":")" + msg + "\""), std::string::npos);
  }
}

TEST(HandlerTest, LevelsBetweenNamesPrintTheNameOfTheirRange) {
  for (auto [value, name] : {std::pair{-6, "DEBUG"}, std::pair{6, "ERROR"}, std::pair{-9, "TRACE"}}) {
    Record record = MakeRecord(static_cast<Level>(value), "m", {});
    EXPECT_NE(FormatJSONLine(record).find(std::string(R"("level":")") + name + "\""), std::string::npos) << value;
    EXPECT_NE(FormatTextLine(record).find(std::string(" level=") + name + " "), std::string::npos) << value;
  }
}

TEST(HandlerTest, EnabledFromTheMinimumLevel) {
  auto sink = std::make_shared<::platform::logging::MemorySink>();
  auto handler = NewJSONHandler(sink, Level::kInfo);
  EXPECT_FALSE(handler->Enabled(Level::kDebug));
  EXPECT_FALSE(handler->Enabled(static_cast<Level>(-1)));
  EXPECT_TRUE(handler->Enabled(Level::kInfo));
  EXPECT_TRUE(handler->Enabled(Level::kError));
}

TEST(TeeHandlerTest, MembersInOrderOnlyWhenEnabled) {
  auto console = std::make_shared<::platform::logging::MemorySink>();
  auto file = std::make_shared<::platform::logging::MemorySink>();
  auto tee = NewTeeHandler({NewJSONHandler(console, Level::kDebug), NewTextHandler(file, Level::kWarn)});
  EXPECT_TRUE(tee->Enabled(Level::kDebug));
  EXPECT_FALSE(tee->Enabled(Level::kTrace));

  ASSERT_TRUE(tee->Handle(MakeRecord(Level::kDebug, "debug only", {})).has_value());
  ASSERT_TRUE(tee->Handle(MakeRecord(Level::kWarn, "both", {})).has_value());
  EXPECT_EQ(console->Lines().size(), 2u);
  ASSERT_EQ(file->Lines().size(), 1u);
  EXPECT_NE(file->Lines()[0].find("msg=both"), std::string::npos);
}

TEST(TeeHandlerTest, FailuresAreJoinedAndDoNotStopLaterMembers) {
  auto first = std::make_shared<::platform::logging::MemorySink>();
  auto second = std::make_shared<::platform::logging::MemorySink>();
  auto third = std::make_shared<::platform::logging::MemorySink>();
  first->FailWith("console closed");
  third->FailWith("disk full");
  auto tee = NewTeeHandler({NewJSONHandler(first, Level::kInfo), NewTextHandler(second, Level::kInfo),
                            NewTextHandler(third, Level::kInfo)});
  auto status = tee->Handle(MakeRecord(Level::kInfo, "m", {}));
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Text(), "console closed\ndisk full");
  EXPECT_EQ(second->Lines().size(), 1u);
}

TEST(HandlerTest, WarningsAndErrorsAreOutBeforeTheCallReturns) {
  auto inner = std::make_shared<::platform::logging::MemorySink>();
  // A batching sink whose thread never comes: only the handler's flush moves lines.
  auto handler = NewTextHandler(::platform::logging::NewBatchedSink(inner, std::chrono::hours(1)), Level::kInfo);
  ASSERT_TRUE(handler->Handle(MakeRecord(Level::kInfo, "sale paid", {})).has_value());
  EXPECT_EQ(inner->Count("msg="), 0u);
  ASSERT_TRUE(handler->Handle(MakeRecord(Level::kWarn, "printer offline", {})).has_value());
  EXPECT_EQ(inner->Count("msg="), 2u);  // the waiting line first, then the warning
  EXPECT_LT(inner->Text().find("sale paid"), inner->Text().find("printer offline"));
  ASSERT_TRUE(handler->Handle(MakeRecord(Level::kError, "db locked", {})).has_value());
  EXPECT_EQ(inner->Count("msg="), 3u);
}

class FdSinkTest : public ::testing::Test {
 protected:
  ::platform::testing::TempDir temp_;
  std::string path_ = temp_.Join("out.log");
};

TEST_F(FdSinkTest, ConcurrentRecordsStayWholeLines) {
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  {
    auto handler = NewJSONHandler(::platform::logging::FdSink(fd, /*close_on_destroy=*/true), Level::kInfo);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&handler, t] {
        for (int i = 0; i < kPerThread; ++i) {
          (void)handler->Handle(MakeRecord(Level::kInfo, "tick", {{"thread", t}, {"i", i}, {"pad", std::string(300, 'x')}}));
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  std::ifstream in(path_);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    auto parsed = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    ASSERT_FALSE(parsed.is_discarded()) << line;
    ++count;
  }
  EXPECT_EQ(count, kThreads * kPerThread);
}

TEST_F(FdSinkTest, WriteFailureIsReported) {
  std::ofstream(path_) << "";
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto sink = ::platform::logging::FdSink(fd, true);
  auto status = sink->Write("line\n");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Text(), "write log output: bad file descriptor");
}

TEST_F(FdSinkTest, FileSinkAppendsWithOwnerOnlyModeAndRefusesWritesAfterClose) {
  std::string existing = temp_.Write("app.log", "old\n");
  auto file = ::platform::logging::OpenFileSink(existing);
  ASSERT_TRUE(file.has_value()) << file.error().Text();
  ASSERT_TRUE((*file)->Write("new\n").has_value());
  ASSERT_TRUE((*file)->Close().has_value());
  auto late = (*file)->Write("late\n");
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().Text(), "write " + existing + ": file already closed");
  EXPECT_EQ((*file)->Close().error().Text(), "close " + existing + ": file already closed");
  std::ifstream in(existing);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "old\nnew\n");

  std::string fresh = temp_.Join("fresh.log");
  ASSERT_TRUE(::platform::logging::OpenFileSink(fresh).has_value());
  EXPECT_EQ(std::filesystem::status(fresh).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  auto dir = ::platform::logging::OpenFileSink(temp_.path().string());
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().Text(), "open " + temp_.path().string() + ": is a directory");
}

}  // namespace
}  // namespace tarvos::platform::logging
