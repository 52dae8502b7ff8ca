/*
 * Tests FdStream over a connected socket pair, so both ends are the class under test, and
 * CancelWatch on top of it. Blocked calls are ended by their own deadline, by another thread or by
 * a context. Timing is checked with bounds: a deadline must not fire early, and a wake-up must
 * come long before the fallback limit.
 */
#include "platform/stream/fd_stream.h"

#include "platform/stream/cancel_watch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace platform::stream {
namespace {

using namespace std::chrono_literals;

struct Pair {
  std::unique_ptr<FdStream> a, b;
};

Pair MakePair() {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  auto a = FdStream::Adopt(fds[0]);
  auto b = FdStream::Adopt(fds[1]);
  EXPECT_TRUE(a && b);
  return {std::move(*a), std::move(*b)};
}

TEST(FdStreamTest, CarriesBytesAndReportsTheEndOfTheStream) {
  auto [a, b] = MakePair();
  ASSERT_TRUE(a->Write("hello world"));
  char buf[5];
  ASSERT_TRUE(ReadFull(*b, buf));
  EXPECT_EQ(std::string(buf, 5), "hello");
  a.reset();  // the peer closes with 6 bytes unread
  char rest[10];
  // Of the 11 bytes sent, 6 are left for a buffer of 10, so the end comes after some bytes and
  // gives kUnexpectedEOF; the Read after it gets none and sees kEOF.
  auto partial = ReadFull(*b, rest);
  ASSERT_FALSE(partial);
  EXPECT_TRUE(partial.error().Is(kUnexpectedEOF));
  auto end = b->Read(rest);
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().Is(kEOF));
}

TEST(FdStreamTest, DeadlinesEndReadsAndWrites) {
  auto [a, b] = MakePair();
  char buf[1];
  // Passed: at once, for either direction.
  ASSERT_TRUE(b->SetDeadline(Clock::now() - 1ms));
  auto read = b->Read(buf);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Is(kTimeout));
  auto write = b->Write("x");
  ASSERT_FALSE(write);
  EXPECT_TRUE(write.error().Is(kTimeout));
  // Cleared: data flows again.
  ASSERT_TRUE(b->SetDeadline(std::nullopt));
  ASSERT_TRUE(a->Write("y"));
  ASSERT_TRUE(b->Read(buf));
  // A future read deadline ends a read that gets nothing.
  auto start = Clock::now();
  ASSERT_TRUE(b->SetReadDeadline(start + 50ms));
  read = b->Read(buf);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Is(kTimeout));
  EXPECT_GE(Clock::now() - start, 50ms);
  // A peer that never reads: the write deadline ends a write that cannot finish.
  ASSERT_TRUE(a->SetWriteDeadline(Clock::now() + 50ms));
  // 16 << 20 is 16 MiB, enough to overfill the socket buffers, so Write has to wait for room.
  auto big = a->Write(std::string(16 << 20, 'z'));
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().Is(kTimeout));
}

TEST(FdStreamTest, AnotherThreadEndsABlockedReadAtOnce) {
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "deadline moved to now");
    auto [a, b] = MakePair();
    // If the wake-up were lost, this limit would still end the read, and the 2 s bound below would
    // fail instead of the test hanging.
    ASSERT_TRUE(b->SetReadDeadline(Clock::now() + 10s));
    std::thread other([&, close] {
      // Gives the main thread time to block in Read before the wake-up.
      std::this_thread::sleep_for(30ms);
      if (close) {
        b->Close();
      } else {
        ASSERT_TRUE(b->SetReadDeadline(Clock::now()));
      }
    });
    auto start = Clock::now();
    char buf[1];
    auto read = b->Read(buf);
    other.join();
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().Is(close ? kClosed : kTimeout));
    EXPECT_LT(Clock::now() - start, 2s);
  }
}

TEST(CancelWatchTest, CancellingTheContextEndsABlockedReadAndDroppingTheWatchDoesNot) {
  auto [a, b] = MakePair();
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  {
    CancelWatch idle(ctx, *b);  // dropped before any cancellation: no effect
  }
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(30ms);
    cancel();
  });
  auto start = Clock::now();
  char buf[1];
  Result<size_t> read;
  {
    CancelWatch watch(ctx, *b);
    // No deadline is set on b here, so only the watch can end this read.
    read = b->Read(buf);
  }
  canceller.join();
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Is(kTimeout));
  EXPECT_LT(Clock::now() - start, 2s);
  // An already-ended context moves the deadline at once.
  ASSERT_TRUE(b->SetDeadline(std::nullopt));
  // The context is cancelled by now, so the constructor runs the action itself, and the Write
  // below already meets a passed deadline.
  CancelWatch ended(ctx, *b);
  EXPECT_FALSE(b->Write("x"));
}

}  // namespace
}  // namespace platform::stream
