/*
 * Exercises the watcher on local socket pairs, closing the peer's end or calling CancelAll and
 * counting the callbacks that follow. Real closes are reported on the watcher's thread, so those
 * checks wait and the counters are atomic, while CancelAll and a late Arm call back on the test's
 * own thread and are checked directly.
 */
#include "tarvos/internal/platform/http/hangup_watch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/testing/wait.h"

namespace tarvos::platform::http::internal {
namespace {

using namespace std::chrono_literals;

// A connected pair: the server's end is watched, the peer's end is closed by the test.
struct Pair {
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~Pair() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void ClosePeer() {
    ::close(fds[1]);
    // Keeps the destructor from closing the same number again, which by then may belong to another
    // socket.
    fds[1] = -1;
  }
  int server() const { return fds[0]; }
  int fds[2] = {-1, -1};
};

TEST(HangupWatcherTest, OnlyAnArmedSlotIsCalledAndAHangupWhileIdleCountsForTheNextArm) {
  HangupWatcher watcher;
  Pair armed, disarmed, idle;
  auto armed_slot = watcher.Register(armed.server());
  auto disarmed_slot = watcher.Register(disarmed.server());
  auto idle_slot = watcher.Register(idle.server());
  std::atomic<int> armed_calls{0}, disarmed_calls{0}, idle_calls{0};
  armed_slot->Arm([&] { ++armed_calls; });
  disarmed_slot->Arm([&] { ++disarmed_calls; });
  disarmed_slot->Disarm();

  armed.ClosePeer();
  disarmed.ClosePeer();
  idle.ClosePeer();
  EXPECT_TRUE(::platform::testing::WaitFor([&] { return armed_calls == 1; }));

  // The idle connection's close was seen with nothing armed: the next
  // request on it is ended as it arms.
  EXPECT_TRUE(::platform::testing::WaitFor([&] {
    // Until the close has been noticed, Arm only stores the callback and Disarm takes it away, so
    // every try starts with nothing armed.
    idle_slot->Arm([&] { ++idle_calls; });
    idle_slot->Disarm();
    return idle_calls > 0;
  }));
  // Leaves time for an unwanted second call to arrive before the counts are read.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(armed_calls, 1) << "a closed peer is reported once";
  EXPECT_EQ(disarmed_calls, 0);
  // Forget comes before the pairs close their server ends, since a registered descriptor must stay
  // open until then.
  watcher.Forget(armed.server(), armed_slot);
  watcher.Forget(disarmed.server(), disarmed_slot);
  watcher.Forget(idle.server(), idle_slot);
}

TEST(HangupWatcherTest, CancelAllEndsArmedSlotsAndEveryLaterArm) {
  HangupWatcher watcher;
  Pair open;
  auto slot = watcher.Register(open.server());
  std::atomic<int> calls{0};
  slot->Arm([&] { ++calls; });
  watcher.CancelAll();
  EXPECT_EQ(calls, 1);
  slot->Disarm();

  slot->Arm([&] { ++calls; });
  EXPECT_EQ(calls, 2) << "a request that starts after the give-up ends at once";
  Pair late;
  // A new slot takes over the watcher's all_gone_ flag, so its first Arm calls back at once.
  auto late_slot = watcher.Register(late.server());
  late_slot->Arm([&] { ++calls; });
  EXPECT_EQ(calls, 3) << "so does one on a connection accepted after it";
  watcher.Forget(open.server(), slot);
  watcher.Forget(late.server(), late_slot);
}

}  // namespace
}  // namespace tarvos::platform::http::internal
