/*
 * Checks how child processes started with input, or left in the background, report their output,
 * exit and end. The children are ordinary shell commands, so the expected text comes from real
 * pipes, exit codes and signals.
 */
#include "velmira/host/child.h"

#include <gtest/gtest.h>

#include <csignal>

namespace velmira::host {
namespace {

const platform::Context kNoEnd = platform::Context::Background();

TEST(HostRunWithInput, StreamsStayApartAndLargeInputDoesNotBlock) {
  // That is 3,145,728 bytes against an output limit of 4,194,304, so cat's copy must come back
  // whole.
  std::string input(3 << 20, 'x');  // well over what a pipe holds
  Completed cat = RunWithInput(kNoEnd, {"sh", "-c", "cat; echo done >&2"}, {}, input, 4 << 20);
  ASSERT_TRUE(cat.status) << cat.status.error().Text();
  EXPECT_EQ(cat.out.size(), input.size());
  EXPECT_EQ(cat.err, "done\n");

  Completed capped = RunWithInput(kNoEnd, {"cat"}, {}, input, 1000);
  ASSERT_TRUE(capped.status);
  EXPECT_EQ(capped.out, std::string(1000, 'x')) << "the rest is read and dropped";
}

TEST(HostRunWithInput, AChildThatStopsReadingOrFailsIsReported) {
  // head leaves after one byte while nearly the whole 1 MiB is unwritten. The child's exit code
  // must be what is reported, not the broken write.
  Completed early = RunWithInput(kNoEnd, {"sh", "-c", "head -c 1; exit 3"}, {"EXTRA=1"}, std::string(1 << 20, 'y'));
  ASSERT_FALSE(early.status);
  EXPECT_EQ(early.status.error().Text(), "sh: exit status 3");
  EXPECT_EQ(early.out, "y");

  Completed env = RunWithInput(kNoEnd, {"sh", "-c", "printf %s \"$EXTRA\""}, {"EXTRA=given"}, "");
  ASSERT_TRUE(env.status);
  EXPECT_EQ(env.out, "given");

  Completed missing = RunWithInput(kNoEnd, {"/nonexistent/velmira-ui", "url"}, {}, "x");
  ASSERT_FALSE(missing.status);
  EXPECT_EQ(missing.status.error().Text(), "/nonexistent/velmira-ui: no such file or directory");
}

TEST(HostBackgroundChild, WaitsForItsEndOrKillsIt) {
  auto quick = BackgroundChild::Start({"true"}, {});
  ASSERT_TRUE(quick);
  EXPECT_TRUE((*quick)->WaitFor(std::chrono::seconds(30)));

  // An ignored signal stays ignored across exec, so sleep ignores TERM as well. exec also keeps
  // the process id, so Pid() names sleep itself.
  auto stubborn = BackgroundChild::Start({"sh", "-c", "trap '' TERM; exec sleep 600"}, {});
  ASSERT_TRUE(stubborn);
  EXPECT_FALSE((*stubborn)->WaitFor(std::chrono::milliseconds(50)));
  pid_t pid = (*stubborn)->Pid();
  (*stubborn)->Kill();
  // Signal 0 tests for existence. A killed child that nobody has waited for would still be found,
  // so -1 shows that it was reaped too.
  EXPECT_EQ(::kill(pid, 0), -1) << "killed and reaped";
}

}  // namespace
}  // namespace velmira::host
