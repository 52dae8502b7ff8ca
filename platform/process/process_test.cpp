/*
 * Runs real programs such as /bin/sh and /bin/sleep to check how children are started, killed,
 * waited for and captured. Shell scripts do the checking inside the child and report through their
 * exit code or output, which the test then compares. Children that sleep 30 seconds stand for ones
 * that would not end in time by themselves, so a kill that got lost shows up as a long wait. Paths
 * under /nonexistent cover the case where no child comes into being.
 */
#include "platform/process/process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace platform::process {
namespace {

using ::platform::Context;

// A failed start comes back as an error, a failed script as its exit code, so callers can tell the
// two apart. The child object dies here, after Wait has already reaped it.
Result<int> RunShell(const std::string& script, std::vector<std::string> env = {}) {
  SpawnLauncher launcher;
  auto child = launcher.Start({.path = "/bin/sh", .args = {"-c", script}, .env = std::move(env)});
  if (!child) return ::platform::Fail(child.error());
  return (*child)->Wait();
}

TEST(MergeEnvironmentTest, LaterEntriesReplaceSameNamedOnes) {
  // A=x removes A=1 and goes to the end, C=3 follows, then A=y removes A=x and lands behind C=3.
  // AB=2 stays because whole names are compared, not prefixes, and an empty value still counts as
  // an entry.
  auto merged = MergeEnvironment({"A=1", "AB=2", "PATH=/bin"}, {"A=x", "C=3", "A=y", "EMPTY="});
  EXPECT_EQ(merged, (std::vector<std::string>{"AB=2", "PATH=/bin", "C=3", "A=y", "EMPTY="}));
}

TEST(SpawnLauncherTest, ChildGetsArgumentsEnvironmentAndNullStreamsButNoOtherDescriptor) {
  setenv("PROCESS_TEST_INHERITED", "kept", 1);
  setenv("PROCESS_TEST_REPLACED", "old", 1);
  int leaky = open("/dev/zero", O_RDONLY);  // no close-on-exec
  // Descriptors 0 to 2 are replaced in the child anyway, so only a number from 3 up can show
  // whether others are closed.
  ASSERT_GE(leaky, 3);
  // Each check has its own exit code from 11 to 14, so a wrong code names the check that failed; 7
  // means that all of them passed. The shell looks up its own descriptors through its pid in
  // /proc.
  auto code = RunShell(
      "test \"$PROCESS_TEST_INHERITED\" = kept || exit 11; "
      "test \"$PROCESS_TEST_REPLACED\" = new || exit 12; "
      "for fd in 0 1 2; do test \"$(readlink /proc/$$/fd/$fd)\" = /dev/null || exit 13; done; "
      "test -e /proc/$$/fd/" + std::to_string(leaky) + " && exit 14; "
      "exit 7",
      {"PROCESS_TEST_REPLACED=new"});
  close(leaky);
  ASSERT_TRUE(code) << code.error().Text();
  EXPECT_EQ(*code, 7);
}

TEST(SpawnLauncherTest, KillEndsTheChildAndIsHarmlessOnceItIsReaped) {
  SpawnLauncher launcher;
  auto child = launcher.Start({.path = "/bin/sleep", .args = {"30"}});
  ASSERT_TRUE(child) << child.error().Text();
  auto start = std::chrono::steady_clock::now();
  // Kill comes from a second thread while Wait blocks in this one, so the test also needs Kill not
  // to wait for the lock a waiter holds.
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (*child)->Kill();
  });
  auto code = (*child)->Wait();
  killer.join();
  ASSERT_TRUE(code);
  // SIGKILL is 9, so the code is 137.
  EXPECT_EQ(*code, 128 + SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  (*child)->Kill();
  // The second Wait answers from the stored code, as the process is gone by now.
  EXPECT_EQ(*(*child)->Wait(), 128 + SIGKILL);
}

TEST(SpawnLauncherTest, MissingProgramFailsToStart) {
  SpawnLauncher launcher;
  auto child = launcher.Start({.path = "/nonexistent/quillon"});
  ASSERT_FALSE(child);
  // The reason for the failed exec travels back to the parent as an error number, and its text is
  // what callers see.
  EXPECT_NE(child.error().Text().find("No such file"), std::string::npos) << child.error().Text();
}

TEST(SpawnRunnerTest, BothStreamsAreCapturedInOrderWithTheExitCodeAndTheEnvironment) {
  SpawnRunner runner;
  // Both streams share one pipe, which keeps the order of the writes. The blank and the semicolon
  // in the value arrive unchanged because no shell parses the environment.
  auto out = runner.Run(Context::Background(),
                        {.path = "/bin/sh",
                         .args = {"-c", "echo one; echo \"two $RUNNER_TEST_NAME\" >&2; echo three; exit 3"},
                         .env = {"RUNNER_TEST_NAME=a b;c"}});
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->exit_code, 3);
  EXPECT_EQ(out->text, "one\ntwo a b;c\nthree\n");
}

TEST(SpawnRunnerTest, OutputBeyondTheBoundIsDroppedAndTheChildStillEnds) {
  SpawnRunner runner;
  auto out = runner.Run(Context::Background(), {.path = "/bin/sh", .args = {"-c", "head -c 3000000 /dev/zero"}});
  ASSERT_TRUE(out) << out.error().Text();
  // Exit code 0 shows that head could write everything: the runner went on reading past the bound
  // instead of closing the pipe or letting it fill up.
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(out->text.size(), SpawnRunner::kMaxOutput);
}

TEST(SpawnRunnerTest, TheEndOfTheContextKillsTheChild) {
  SpawnRunner runner;
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(50));
  auto out = runner.Run(ctx, {.path = "/bin/sleep", .args = {"30"}});
  cancel();
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().Is(::platform::kDeadlineExceeded)) << out.error().Text();

  auto missing = runner.Run(Context::Background(), {.path = "/nonexistent/lpstat"});
  ASSERT_FALSE(missing);
}

TEST(RunWithInputTest, StreamsStayApartAndLargeInputDoesNotBlock) {
  std::string input(3 << 20, 'x');  // well over what a pipe holds
  auto cat = RunWithInput(Context::Background(), {.path = "/bin/sh", .args = {"-c", "cat | head -c 2000000; echo done >&2"}},
                          input);
  ASSERT_TRUE(cat) << cat.error().Text();
  // The code is that of echo, the last command; cat losing its reader after 2000000 bytes does not
  // count.
  EXPECT_EQ(cat->exit_code, 0);
  EXPECT_EQ(cat->out, std::string(kMaxOutput, 'x')) << "the rest is read and dropped";
  EXPECT_EQ(cat->err, "done\n");
}

TEST(RunWithInputTest, AChildThatStopsReadingOrFailsIsReported) {
  // The child leaves with most of the megabyte unread. The failed send only ends the writing, and
  // the exit code and output still come back.
  auto early = RunWithInput(Context::Background(), {.path = "/bin/sh", .args = {"-c", "head -c 1; exit 3"}},
                            std::string(1 << 20, 'y'));
  ASSERT_TRUE(early) << early.error().Text();
  EXPECT_EQ(early->exit_code, 3);
  EXPECT_EQ(early->out, "y");

  auto env = RunWithInput(Context::Background(),
                          {.path = "/bin/sh", .args = {"-c", "printf %s \"$EXTRA\""}, .env = {"EXTRA=given"}}, "");
  ASSERT_TRUE(env);
  EXPECT_EQ(env->out, "given");

  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  // The context has ended before the call, yet the child is started first and killed in the first
  // round of the loop.
  auto ended = RunWithInput(ctx, {.path = "/bin/sleep", .args = {"30"}}, "x");
  ASSERT_FALSE(ended);
  EXPECT_TRUE(ended.error().Is(::platform::kCanceled)) << ended.error().Text();
  EXPECT_FALSE(RunWithInput(Context::Background(), {.path = "/nonexistent/velmira-ui"}, "x"));
}

}  // namespace
}  // namespace platform::process
