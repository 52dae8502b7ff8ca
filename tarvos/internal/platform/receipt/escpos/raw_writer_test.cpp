/*
 * Tests address building, the choice of connection and the sorting of failures without a real
 * printer. A fake transport notes each request in a log and hands out fake connections that write
 * into that same log, so a test can look at it after WriteRaw has destroyed the connection. Errors
 * set on the transport beforehand decide whether opening or writing fails. The tables compare
 * complete error texts, which pins the order in which the layers add their prefixes.
 */
#include "tarvos/internal/platform/receipt/escpos/raw_writer.h"

#include <gtest/gtest.h>

#include <deque>

namespace tarvos::platform::receipt::escpos {
namespace {

using ::platform::Context;
using ::platform::Error;
using ::platform::Fail;

// Records what the writer asks of the operating system and answers as told.
struct FakeLog {
  // One entry per request in the form "tcp <address>" or "device <path>", with the timeout added
  // when one was passed.
  std::vector<std::string> calls;
  std::string written;
  bool closed = false;
  // Stays unset when SetWriteDeadline was not called, which is how a test sees that no deadline
  // was asked for.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

class FakeConnection final : public Connection {
 public:
  FakeConnection(FakeLog& log, std::optional<Error> write_error) : log_(log), write_error_(std::move(write_error)) {}
  ::platform::Status Write(const Context&, std::string_view bytes) override {
    // A failing write records no bytes, so written holds only what was accepted.
    if (write_error_) return Fail(*write_error_);
    log_.written.append(bytes);
    return {};
  }
  bool SetWriteDeadline(std::chrono::steady_clock::time_point deadline) override {
    log_.deadline = deadline;
    // Claims that the deadline is held, although the fake does not enforce it; timeouts are played
    // through write_error instead.
    return true;
  }
  void Close() override { log_.closed = true; }

 private:
  // Refers to the transport's log, so the transport must outlive the connections it hands out.
  FakeLog& log_;
  std::optional<Error> write_error_;
};

class FakeTransport final : public Transport {
 public:
  ::platform::Result<std::unique_ptr<Connection>> DialTCP(const Context&, std::string_view address,
                                                          std::optional<std::chrono::milliseconds> timeout) override {
    log.calls.push_back("tcp " + std::string(address) + (timeout ? " " + std::to_string(timeout->count()) + "ms" : ""));
    if (dial_error) return Fail(*dial_error);
    return std::make_unique<FakeConnection>(log, write_error);
  }
  ::platform::Result<std::unique_ptr<Connection>> OpenDevice(const std::string& path) override {
    log.calls.push_back("device " + path);
    if (dial_error) return Fail(*dial_error);
    return std::make_unique<FakeConnection>(log, write_error);
  }

  FakeLog log;
  // Used by both ways of opening, TCP and device, despite its name. It must be set before the call
  // under test.
  std::optional<Error> dial_error;
  // Copied into each connection when it is opened, so setting it later does not affect a
  // connection already handed out.
  std::optional<Error> write_error;
};

TEST(DialAddressTest, DefaultPortAndIPv6Brackets) {
  struct Case {
    std::string address;
    int port;
    std::string want;
  } cases[] = {
      {"192.168.40.21", 0, "192.168.40.21:9100"},
      {"printer.local", 9101, "printer.local:9101"},
      {"fe80::1", 9101, "[fe80::1]:9101"},
      {"::1", 0, "[::1]:9100"},
      {"192.168.40.21:9100", 9100, "[192.168.40.21:9100]:9100"},
      {" 10.0.0.5 ", 9100, " 10.0.0.5 :9100"},  // used as given
  };
  // Bracketing depends on a colon alone, so an IPv4 address that already carries a port is
  // bracketed as well, and the blanks around an address survive.
  for (const auto& c : cases) EXPECT_EQ(DialAddress(c.address, c.port), c.want) << c.address;
}

TEST(PrinterOpenTest, TypeAndAddressRules) {
  struct Case {
    PrinterConfig config;
    std::string want_call;  // empty when the transport must not be asked
    std::string want_error;
  } cases[] = {
      {{.type = " TCP ", .address = "10.0.0.5"}, "tcp 10.0.0.5:9100", ""},
      {{.type = "tcp", .address = "10.0.0.5", .connect_timeout_ms = 750}, "tcp 10.0.0.5:9100 750ms", ""},
      {{.type = "tcp", .address = "10.0.0.5", .connect_timeout_ms = -1}, "tcp 10.0.0.5:9100", ""},
      {{.type = "Usb", .address = "/dev/usb/lp0"}, "device /dev/usb/lp0", ""},
      {{.type = "tcp", .address = "  "}, "", "printer tcp address is required"},
      {{.type = "usb", .address = "\t"}, "", "printer usb address is required"},
      {{.type = "serial", .address = "/dev/ttyS0"}, "", "unsupported printer type \"serial\""},
      {{.type = " Bluetooth\n"}, "", "unsupported printer type \" Bluetooth\\n\""},
  };
  for (const auto& c : cases) {
    FakeTransport transport;
    auto got = Open(Context::Background(), transport, c.config);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.config.type << ": " << got.error().Text();
      // One request and no more: opening does not retry or try a second kind of connection.
      ASSERT_EQ(transport.log.calls.size(), 1u);
      EXPECT_EQ(transport.log.calls[0], c.want_call);
    } else {
      ASSERT_FALSE(got.has_value()) << c.config.type;
      EXPECT_EQ(got.error().Text(), c.want_error);
      // The type and address are checked first, so a rejected configuration must leave the
      // transport untouched.
      EXPECT_TRUE(transport.log.calls.empty());
    }
  }
}

TEST(WriteRawTest, ClassifiesFailuresByKind) {
  // A limit of minus one second has passed from the start, so the test gets an expired context
  // without waiting.
  auto [expired, cancel_expired] = Context::WithTimeout(Context::Background(), std::chrono::seconds(-1));
  auto [cancelled, cancel] = Context::WithCancel(Context::Background());
  cancel();
  const Error refused("dial tcp 10.0.0.5:9100: connect: connection refused");
  // Wrapped on purpose: the timeout has to be found by identity beneath a prefix, as a transport
  // would report it.
  const Error timed_out = Error::Wrap(Error(ErrNetworkTimeout), "dial tcp 10.0.0.5:9100: ");
  struct Case {
    std::string name;
    Context ctx;
    std::optional<Error> dial_error, write_error;
    // Points at the sentinel itself, so the loop can compare addresses to know which kind is
    // expected.
    const ::platform::Sentinel* want_kind;
    std::string want_text;
  } cases[] = {
      {"refused", Context::Background(), refused, {}, &ErrTCPConnectFailed,
       "escpos: tcp connect failed: connect tcp printer 10.0.0.5:9100: dial tcp 10.0.0.5:9100: connect: "
       "connection refused"},
      {"connect time-out", Context::Background(), timed_out, {}, &ErrPrinterTimeout,
       "escpos: printer operation timed out: connect tcp printer 10.0.0.5:9100: dial tcp 10.0.0.5:9100: i/o "
       "timeout"},
      {"caller's deadline while connecting", expired, Error::Wrap(Error(::platform::kDeadlineExceeded), "dial: "), {},
       &ErrPrinterTimeout, "escpos: printer operation timed out: connect tcp printer 10.0.0.5:9100: dial: context "
       "deadline exceeded"},
      {"caller cancelled the connect", cancelled, Error::Wrap(Error(::platform::kCanceled), "dial: "), {},
       &ErrTCPConnectFailed, "escpos: tcp connect failed: connect tcp printer 10.0.0.5:9100: dial: context canceled"},
      {"write refused", Context::Background(), {}, Error("write tcp 10.0.0.5:9100: broken pipe"),
       &ErrPrinterWriteFailed, "escpos: printer write failed: printer write: write tcp 10.0.0.5:9100: broken pipe"},
      {"write deadline", Context::Background(), {}, Error::Wrap(Error(ErrNetworkTimeout), "write tcp x: "),
       &ErrPrinterTimeout, "escpos: printer operation timed out: printer write: write tcp x: i/o timeout"},
      {"caller cancelled the write", cancelled, {}, Error::Wrap(Error(::platform::kCanceled), "write tcp x: "),
       &ErrPrinterWriteFailed, "escpos: printer write failed: printer write: write tcp x: context canceled"},
  };
  const ::platform::Sentinel* kinds[] = {&ErrPrinterTimeout, &ErrTCPConnectFailed, &ErrPrinterWriteFailed};
  for (const auto& c : cases) {
    FakeTransport transport;
    transport.dial_error = c.dial_error;
    transport.write_error = c.write_error;
    auto got = WriteRaw(c.ctx, transport, "receipt", {.type = "tcp", .address = "10.0.0.5", .write_timeout_ms = 100});
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().Text(), c.want_text) << c.name;
    // Tests each of the three kinds in every row, so an error that matched a second kind besides
    // the wanted one would fail too.
    for (const auto* kind : kinds) EXPECT_EQ(got.error().Is(*kind), kind == c.want_kind) << c.name << " " << kind->Text();
    // Only these rows got as far as a connection; after a failed dial there is nothing to close.
    if (c.write_error) {
      EXPECT_TRUE(transport.log.closed) << c.name << ": a failed write still closes";
    }
  }
}

TEST(WriteRawTest, WritesEverythingSetsTheDeadlineAndCloses) {
  FakeTransport transport;
  auto before = std::chrono::steady_clock::now();
  // The length is given because the data holds a NUL byte; built from the literal alone, the
  // string would end after four bytes and the test would not show that NUL gets through.
  auto got = WriteRaw(Context::Background(), transport, std::string("\x1b@ab\0c", 6),
                      {.type = "tcp", .address = "::1", .port = 9101, .write_timeout_ms = 1500});
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(transport.log.calls, std::vector<std::string>{"tcp [::1]:9101"});
  EXPECT_EQ(transport.log.written, std::string("\x1b@ab\0c", 6));
  EXPECT_TRUE(transport.log.closed);
  ASSERT_TRUE(transport.log.deadline.has_value());
  // A lower bound, not equality: WriteRaw reads the clock after before was taken, so its deadline
  // may lie somewhat later than before plus 1500 ms.
  EXPECT_GE(*transport.log.deadline, before + std::chrono::milliseconds(1500));

  FakeTransport no_deadline;
  ASSERT_TRUE(WriteRaw(Context::Background(), no_deadline, "x", {.type = "tcp", .address = "h"}).has_value());
  // With write_timeout_ms left at 0 the connection must not be asked for a deadline at all.
  EXPECT_FALSE(no_deadline.log.deadline.has_value());
}

TEST(WriteRawTest, DeviceOpenFailureNamesThePath) {
  FakeTransport transport;
  transport.dial_error = Error("open /dev/usb/lp9: no such file or directory");
  auto got = WriteRaw(Context::Background(), transport, "x", {.type = "usb", .address = "/dev/usb/lp9"});
  ASSERT_FALSE(got.has_value());
  // The path appears twice because the wrapper names it and the transport's own error does so
  // again.
  EXPECT_EQ(got.error().Text(), "open usb printer /dev/usb/lp9: open /dev/usb/lp9: no such file or directory");
}

}  // namespace
}  // namespace tarvos::platform::receipt::escpos
