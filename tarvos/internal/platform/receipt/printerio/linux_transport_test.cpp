/*
 * Runs the transport through escpos::WriteRaw against real loopback sockets and temporary files,
 * so the error kinds and texts checked are those a caller of the raw writer gets. The helpers set
 * up printers that read everything, refuse the connection, never answer it, or accept it and then
 * never read. The timed tests measure each call and check it from both sides: it must not give up
 * early, and it must end long before a hang would. Helper threads play the printer or cancel the
 * context, and are joined before the objects they refer to go away.
 */
#include "tarvos/internal/platform/receipt/printerio/linux_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/testing/temp_dir.h"
#include "tarvos/internal/platform/receipt/escpos/raw_writer.h"
#include "tarvos/internal/platform/receipt/escpos/render.h"

namespace tarvos::platform::receipt::printerio {
namespace {

using ::platform::Context;
using escpos::ErrPrinterTimeout;
using escpos::ErrPrinterWriteFailed;
using escpos::ErrTCPConnectFailed;
using escpos::PrinterConfig;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A loopback socket of the test; closed at the end.
struct Fd {
  // -1 means no descriptor; the destructor then closes nothing.
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // The swap hands the old descriptor to the other object, which closes it when it is destroyed.
    // For a temporary that is at the end of the statement.
    std::swap(fd, other.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A printer on the loopback address: a bound socket, listening or not.
struct LoopbackPrinter {
  Fd socket;
  int port = 0;

  // Binds to port 0, so the kernel picks a free port and parallel test runs do not collide;
  // getsockname then reads the number back. Returns nullopt when the family is missing on this
  // machine, which callers may treat as a reason to skip.
  static std::optional<LoopbackPrinter> Bind(int family, bool listen = true, int backlog = 16, int receive_buffer = 0) {
    LoopbackPrinter printer;
    printer.socket = Fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (printer.socket.fd < 0) return std::nullopt;
    // Set before listen, because accepted connections take their buffer size from the listening
    // socket.
    if (receive_buffer > 0) {
      ::setsockopt(printer.socket.fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&addr);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    }
    if (::bind(printer.socket.fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) return std::nullopt;
    // Without listen the port stays taken by this socket, yet connects to it are refused.
    if (listen && ::listen(printer.socket.fd, backlog) != 0) return std::nullopt;
    ::getsockname(printer.socket.fd, reinterpret_cast<sockaddr*>(&addr), &len);
    printer.port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    return printer;
  }

  // One connection, or none when no client came within 5 s (the test then fails, never hangs).
  Fd Accept() const {
    pollfd p{socket.fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return Fd();
    return Fd(::accept(socket.fd, nullptr, nullptr));
  }

  // Takes one connection and reads it to the end.
  std::string AcceptAndReadAll() const {
    // Returns only when the client closes its side, so the writer has to close the connection for
    // a test to get past this. An empty string can also mean that nobody connected.
    Fd peer = Accept();
    if (peer.fd < 0) return {};
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = ::read(peer.fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    return got;
  }
};

// A listener whose accept queue is full: the kernel drops every further SYN,
// so a connect hangs as it does to a printer that is switched off.
struct UnansweringPrinter {
  LoopbackPrinter listener;
  // The clients that fill the queue. They must stay open as long as the listener is used, as must
  // the listener itself, which never accepts them.
  std::vector<Fd> fillers;

  static std::optional<UnansweringPrinter> Make() {
    auto listener = LoopbackPrinter::Bind(AF_INET, true, 0);
    if (!listener) return std::nullopt;
    UnansweringPrinter printer{std::move(*listener), {}};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(printer.listener.port));
    // Connects clients until one gets no answer within 200 ms, which shows that the queue is full.
    // If all 16 connect, this kernel cannot be made to hang a connect this way and the result is
    // nullopt.
    for (int i = 0; i < 16; ++i) {
      Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      ::connect(client.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      pollfd p{client.fd, POLLOUT, 0};
      bool connected = ::poll(&p, 1, 200) > 0;
      printer.fillers.push_back(std::move(client));
      if (!connected) return printer;
    }
    return std::nullopt;
  }
};

PrinterConfig Tcp(std::string address, int port) {
  PrinterConfig config;
  config.type = "tcp";
  config.address = std::move(address);
  config.port = port;
  return config;
}

milliseconds Since(Clock::time_point start) {
  // Cuts off fractions, so 299.9 ms counts as 299; the lower bounds in the tests leave room for
  // that.
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// Checks that the error is of the wanted kind and of neither other kind. Kinds are matched by
// address, so want must refer to one of the three sentinels themselves; with a copy no kind would
// be expected to match. A failed ASSERT here leaves only this helper, not the calling test.
void ExpectKind(const ::platform::Status& got, const ::platform::Sentinel& want, std::string_view name) {
  ASSERT_FALSE(got.has_value()) << name;
  const ::platform::Sentinel* kinds[] = {&ErrPrinterTimeout, &ErrTCPConnectFailed, &ErrPrinterWriteFailed};
  for (const auto* kind : kinds) {
    EXPECT_EQ(got.error().Is(*kind), kind == &want) << name << ": " << got.error().Text();
  }
}

// Enough to fill any loopback socket buffers, so a peer that never reads blocks the writer.
const std::string kFlood(32 << 20, 'x');

TEST(LinuxTransportTest, ReceiptArrivesWhole) {
  auto receipt = escpos::Render({ir::Text("Café Ahornhof", ir::Alignment::kCenter, ir::Font::kDouble, true),
                                 ir::RuleBlock{}, ir::QRBlock{"ZRT1:T-0001", 6, 2}, ir::CutBlock{true}},
                                {.cpl = 32});
  ASSERT_TRUE(receipt.has_value()) << receipt.error().Text();
  // The tail adds 3 << 20 = 3,145,728 bytes, so the write loop has to cope with partial sends and
  // a full socket buffer.
  const std::string bytes = *receipt + std::string(3 << 20, '\x1b');  // more than one socket write

  struct Case {
    std::string name;
    int family;
    std::string address;
  } cases[] = {
      {"ipv4", AF_INET, "127.0.0.1"},
      {"ipv6 in brackets", AF_INET6, "::1"},
      {"host name", AF_INET, "localhost"},
  };
  LinuxTransport transport;
  for (const auto& c : cases) {
    auto printer = LoopbackPrinter::Bind(c.family);
    if (!printer) {
      // A machine without IPv6, for example, passes over that case and still runs the others.
      std::cerr << c.name << ": no loopback socket of this family here, skipped\n";
      continue;
    }
    std::string got;
    // Has to read while WriteRaw runs: with nobody reading, the buffers would fill and the write
    // would stall until its timeout.
    std::thread reader([&] { got = printer->AcceptAndReadAll(); });
    PrinterConfig config = Tcp(c.address, printer->port);
    // Upper case and surrounding blanks in the type must be accepted.
    config.type = " TCP ";
    config.write_timeout_ms = 5000;
    auto status = escpos::WriteRaw(Context::Background(), transport, bytes, config);
    // Joined before got is read and before any assertion can leave the test, as destroying a
    // running thread object ends the process. If no client came, Accept gives up after 5 s and the
    // join still returns.
    reader.join();
    ASSERT_TRUE(status.has_value()) << c.name << ": " << status.error().Text();
    EXPECT_EQ(got.size(), bytes.size()) << c.name;
    // Compares with == inside EXPECT_TRUE, so that a mismatch does not print megabytes of data.
    EXPECT_TRUE(got == bytes) << c.name;
  }
}

TEST(LinuxTransportTest, RefusedPortFailsToConnectAtOnce) {
  // Kept bound for the whole test, so no other process can take the port and start answering on
  // it.
  auto closed = LoopbackPrinter::Bind(AF_INET, /*listen=*/false);
  ASSERT_TRUE(closed.has_value());
  LinuxTransport transport;
  auto start = Clock::now();
  auto status = escpos::WriteRaw(Context::Background(), transport, "x", Tcp("127.0.0.1", closed->port));
  ExpectKind(status, ErrTCPConnectFailed, "refused");
  std::string address = "127.0.0.1:" + std::to_string(closed->port);
  // Each layer adds its prefix once: the raw writer, the dial, then the connect with the system's
  // text in lower case.
  EXPECT_EQ(status.error().Text(), "escpos: tcp connect failed: connect tcp printer " + address + ": dial tcp " +
                                       address + ": connect: connection refused");
  EXPECT_LT(Since(start), milliseconds(2000));

  // An address that carries a port is taken as an IPv6 literal and never looked up.
  auto carried = escpos::WriteRaw(Context::Background(), transport, "x", Tcp(address, closed->port));
  ExpectKind(carried, ErrTCPConnectFailed, "address with a port");
  EXPECT_NE(carried.error().Text().find("[" + address + "]:"), std::string::npos) << carried.error().Text();
}

TEST(LinuxTransportTest, UnansweredConnectEndsAtItsTimeOutOrTheCallersContext) {
  auto printer = UnansweringPrinter::Make();
  if (!printer) GTEST_SKIP() << "this kernel answered every connect";
  const int port = printer->listener.port;
  LinuxTransport transport;
  struct Case {
    std::string name;
    int64_t connect_timeout_ms;
    milliseconds context_timeout;  // 0: cancelled after 200 ms instead
    // A reference and not a copy, because ExpectKind compares addresses.
    const ::platform::Sentinel& want;
  } cases[] = {
      {"connect time-out", 300, milliseconds(10000), ErrPrinterTimeout},
      {"only the caller's deadline", 0, milliseconds(300), ErrPrinterTimeout},
      {"caller cancels", 0, milliseconds(0), ErrTCPConnectFailed},
  };
  for (const auto& c : cases) {
    std::pair<Context, ::platform::CancelFunc> ctx =
        c.context_timeout.count() > 0 ? Context::WithTimeout(Context::Background(), c.context_timeout)
                                      : Context::WithCancel(Context::Background());
    std::thread canceller;
    if (c.context_timeout.count() == 0) {
      // Cancels from a second thread, as this one is inside WriteRaw by then.
      canceller = std::thread([&] {
        std::this_thread::sleep_for(milliseconds(200));
        ctx.second();
      });
    }
    PrinterConfig config = Tcp("127.0.0.1", port);
    config.connect_timeout_ms = c.connect_timeout_ms;
    auto start = Clock::now();
    auto status = escpos::WriteRaw(ctx.first, transport, "x", config);
    auto took = Since(start);
    if (canceller.joinable()) canceller.join();
    // Ends the context in the deadline cases as well; after a cancellation this is a second call.
    ctx.second();
    ExpectKind(status, c.want, c.name);
    // The shortest limit is 200 ms, less 10 ms of tolerance. The upper bound lies far below the 10
    // s context of the first case, so only the connect timeout can have ended that one.
    EXPECT_GE(took, milliseconds(190)) << c.name;
    EXPECT_LT(took, milliseconds(3000)) << c.name;
  }
}

TEST(LinuxTransportTest, PrinterThatNeverReadsEndsTheWrite) {
  LinuxTransport transport;
  struct Case {
    std::string name;
    int64_t write_timeout_ms;
    milliseconds context_timeout;  // 0: cancelled after 300 ms instead
    const ::platform::Sentinel& want;
  } cases[] = {
      {"write deadline", 300, milliseconds(10000), ErrPrinterTimeout},
      {"caller's deadline", 0, milliseconds(300), ErrPrinterTimeout},
      {"caller cancels", 0, milliseconds(0), ErrPrinterWriteFailed},
  };
  for (const auto& c : cases) {
    // A small receive buffer of 4096 bytes makes the connection fill up early.
    auto printer = LoopbackPrinter::Bind(AF_INET, true, 16, 4096);
    ASSERT_TRUE(printer.has_value());
    // Keeps the accepted connection open without reading from it. Were it closed, the write would
    // fail with a connection error and no timeout would be tested.
    Fd held;
    std::thread acceptor([&] { held = printer->Accept(); });
    std::pair<Context, ::platform::CancelFunc> ctx =
        c.context_timeout.count() > 0 ? Context::WithTimeout(Context::Background(), c.context_timeout)
                                      : Context::WithCancel(Context::Background());
    std::thread canceller;
    if (c.context_timeout.count() == 0) {
      canceller = std::thread([&] {
        std::this_thread::sleep_for(milliseconds(300));
        ctx.second();
      });
    }
    PrinterConfig config = Tcp("127.0.0.1", printer->port);
    config.write_timeout_ms = c.write_timeout_ms;
    auto start = Clock::now();
    // The flood is 32 << 20 bytes, 32 MiB, more than both socket buffers hold, so the writer ends
    // up waiting in poll.
    auto status = escpos::WriteRaw(ctx.first, transport, kFlood, config);
    auto took = Since(start);
    if (canceller.joinable()) canceller.join();
    acceptor.join();
    ctx.second();
    ExpectKind(status, c.want, c.name);
    // rfind with position 0 tests for a prefix: the message has to begin with the text of the
    // expected kind.
    EXPECT_EQ(status.error().Text().rfind(c.want.Text().data(), 0), 0u) << status.error().Text();
    EXPECT_GE(took, milliseconds(290)) << c.name;
    EXPECT_LT(took, milliseconds(3000)) << c.name;
  }
}

TEST(LinuxTransportTest, DevicePathIsWrittenButNeverCreated) {
  ::platform::testing::TempDir dir;
  // The file has to exist beforehand, since the transport opens devices without creating them. An
  // ordinary file takes the place of the device node.
  const std::string device = dir.Write("lp0", "");
  LinuxTransport transport;
  PrinterConfig config;
  config.type = "usb";
  config.address = device;
  auto status = escpos::WriteRaw(Context::Background(), transport, "\x1b@receipt", config);
  ASSERT_TRUE(status.has_value()) << status.error().Text();
  std::ifstream in(device, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "\x1b@receipt");

  // Only a path is formed here; nothing exists under it.
  config.address = dir.Join("lp1");
  auto missing = escpos::WriteRaw(Context::Background(), transport, "x", config);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(),
            "open usb printer " + config.address + ": open " + config.address + ": no such file or directory");
  // A transport that created missing files would pass the write and be caught here.
  EXPECT_FALSE(std::filesystem::exists(config.address));
}

}  // namespace
}  // namespace tarvos::platform::receipt::printerio
