/*
 * Runs the worker against a fake processor that counts its calls and a logger that writes to
 * memory, then checks the counts and the parsed log lines. The first test drives the loop on a
 * second thread until four steps have begun, then cancels the context and joins before it looks at
 * the results. The other two need no thread: one builds a worker and reads its config, the other
 * calls Run with a context that has already ended.
 */
#include "tarvos/internal/pos/app/print/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/logging/memory_sink.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::print {
namespace {

using namespace std::chrono_literals;
namespace logging = ::tarvos::platform::logging;
using ::platform::Context;

// The counters are atomic because the test thread polls steps while the worker thread raises it.
// deadline_left and worker_seen are plain, so read them only after the join.
class FakeProcessor final : public PrintJobProcessor {
 public:
  std::atomic<int> steps{0};
  std::atomic<int> releases{0};
  // -1 stands for "no release yet", so a 0 proves both that a release came and that no step
  // preceded it.
  std::atomic<int> steps_before_release{-1};
  std::optional<std::chrono::steady_clock::duration> deadline_left;
  std::string worker_seen;

  ::platform::Result<bool> ProcessNextPrintJob(const Context& ctx, std::string_view worker_id) override {
    // Results by step: 1 gives true, 2 fails, 3 gives true, 4 gives false.
    int n = ++steps;
    if (n == 1) {
      // Taken inside the step, when a little of the time-out has already passed: with 3 s the
      // value ends up just under 3 s.
      if (auto d = ctx.Deadline()) deadline_left = *d - std::chrono::steady_clock::now();
      worker_seen = std::string(worker_id);
    }
    if (n == 2) return std::unexpected(::tarvos::pos::domain::Errorf(::tarvos::pos::domain::ErrDuplicateResource, "store busy"));
    return n % 2 == 1;
  }
  ::platform::Result<int> ReleasePrintJobClaims(const Context&, std::string_view) override {
    steps_before_release = steps.load();
    ++releases;
    return 0;
  }
};

struct Logs {
  std::shared_ptr<::platform::logging::MemorySink> sink = std::make_shared<::platform::logging::MemorySink>();
  std::shared_ptr<const logging::Logger> logger = logging::NewConsoleLogger(sink, logging::Level::kTrace);
  // Lines whose msg equals the text exactly. A line that is not JSON makes parse throw, which
  // fails the test.
  std::vector<nlohmann::json> Of(std::string_view msg) const {
    std::vector<nlohmann::json> out;
    for (const auto& line : sink->Lines()) {
      auto j = nlohmann::json::parse(line);
      if (j["msg"] == msg) out.push_back(j);
    }
    return out;
  }
};

TEST(PrintWorkerTest, StepsUntilCancelledAndAFailedStepDoesNotStopIt) {
  FakeProcessor processor;
  Logs logs;
  // The blanks around the id are there to show that the worker trims it.
  Worker worker(processor, {.worker_id = " w-1 ", .poll_interval = 5ms, .send_timeout = 3s}, logs.logger);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::thread running([&, ctx = ctx] { worker.Run(ctx); });
  while (processor.steps < 4) std::this_thread::sleep_for(1ms);
  // steps is raised on entry, so the fourth step may still be running here; the join waits for its
  // end and for the closing log line.
  cancel();
  running.join();

  EXPECT_EQ(processor.releases, 1);
  EXPECT_EQ(processor.steps_before_release, 0) << "claims are released before the first step";
  EXPECT_EQ(processor.worker_seen, "w-1");
  ASSERT_TRUE(processor.deadline_left.has_value());
  EXPECT_GT(*processor.deadline_left, 2s);
  EXPECT_LE(*processor.deadline_left, 3s);

  auto started = logs.Of("print worker started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["worker_id"], "w-1");
  EXPECT_EQ(started[0]["poll_interval_ms"], 5);
  EXPECT_EQ(started[0]["send_timeout_ms"], 3000);
  EXPECT_EQ(started[0]["operation"], "print.worker");
  EXPECT_EQ(started[0]["action"], "worker.start");
  auto failed = logs.Of("print worker step failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["level"], "WARN");
  EXPECT_EQ(failed[0]["error_code"], "PRINT_WORKER_STEP_FAILED");
  EXPECT_EQ(failed[0]["error"], "duplicate resource: store busy");
  auto completed = logs.Of("print worker step completed");
  // Step 2 logs a failure instead, so index 0 is step 1 and index 1 is step 3.
  ASSERT_GE(completed.size(), 2u);
  EXPECT_EQ(completed[0]["processed"], true);
  EXPECT_EQ(completed[1]["processed"], true) << "the step after the failed one";
  EXPECT_EQ(logs.Of("print worker stopped").size(), 1u);
}

TEST(PrintWorkerTest, ABlankIdAndNoIntervalsTakeTheDefaults) {
  FakeProcessor processor;
  Worker worker(processor, {.worker_id = "  "});
  EXPECT_TRUE(worker.config().worker_id.starts_with("pos-print-worker-"));
  // Longer than the prefix alone, so something was appended to it.
  EXPECT_GT(worker.config().worker_id.size(), std::string("pos-print-worker-").size());
  EXPECT_EQ(worker.config().poll_interval, 2s);
  EXPECT_EQ(worker.config().send_timeout, 10s);
}

TEST(PrintWorkerTest, AContextThatEndedStopsTheRunBeforeAnyStep) {
  FakeProcessor processor;
  Logs logs;
  Worker worker(processor, {.worker_id = "w"}, logs.logger);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  worker.Run(ctx);
  EXPECT_EQ(processor.steps, 0);
  EXPECT_EQ(logs.Of("print worker stopped").size(), 1u);
}

}  // namespace
}  // namespace tarvos::pos::app::print
