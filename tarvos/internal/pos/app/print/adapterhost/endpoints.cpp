/*
 * Builds the two kinds of listener an agent can connect to and makes and checks the token it
 * presents. Both kinds are hidden behind AgentListener and hand out accepted connections as shared
 * FdStreams, so the code that accepts need not know the transport. Errors from the socket layers
 * are passed on unchanged.
 */
#include "tarvos/internal/pos/app/print/adapterhost/endpoints.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <cctype>

#include "platform/localsocket/local_socket.h"
#include "platform/text/text.h"
#include "tarvos/internal/platform/tcplisten/tcp_listener.h"

namespace tarvos::pos::app::print::adapterhost {
namespace {

namespace localsocket = ::platform::localsocket;
using ::platform::Fail;
using ::platform::stream::FdStream;

// " Front Desk #2 " becomes "frontdesk2". Dropped characters leave no gap, so "a.b" and "ab" give
// the same name. The cast to unsigned char is needed because tolower is undefined for negative
// values.
std::string Reduce(std::string_view part) {
  std::string out;
  for (char raw : ::platform::text::TrimSpace(part)) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(raw)));
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') out.push_back(c);
  }
  return out.empty() ? "main" : out;
}

class LocalListener final : public AgentListener {
 public:
  explicit LocalListener(std::unique_ptr<localsocket::Listener> l) : listener_(std::move(l)) {}
  Result<std::shared_ptr<FdStream>> Accept(const Context& ctx) override {
    auto conn = listener_->Accept(ctx);
    if (!conn) return Fail(conn.error());
    // The accepted stream changes from a sole owner to a shared one here, as the interface
    // requires.
    return std::shared_ptr<FdStream>(std::move(*conn));
  }
  void Close() override { listener_->Close(); }

 private:
  std::unique_ptr<localsocket::Listener> listener_;
};

class TCPListener final : public AgentListener {
 public:
  explicit TCPListener(std::unique_ptr<platform::tcplisten::TcpListener> l) : listener_(std::move(l)) {}
  Result<std::shared_ptr<FdStream>> Accept(const Context& ctx) override {
    auto conn = listener_->Accept(ctx);
    if (!conn) return Fail(conn.error());
    return std::shared_ptr<FdStream>(std::move(*conn));
  }
  void Close() override { listener_->Close(); }

 private:
  std::unique_ptr<platform::tcplisten::TcpListener> listener_;
};

}  // namespace

std::string PipeName(std::string_view kind, std::string_view instance) {
  return "zr-corvane-adapter-" + Reduce(kind) + "-" + Reduce(instance);
}

Result<ListenerWithEndpoint> ListenLocalSocket(std::string_view kind, std::string_view instance,
                                               std::string_view private_dir) {
  // The path is worked out once and used both to listen and as the endpoint value, so the child is
  // told exactly the path that is bound.
  auto path = localsocket::SocketPath(PipeName(kind, instance), private_dir);
  if (!path) return Fail(path.error());
  auto listener = localsocket::Listener::Listen(*path);
  if (!listener) return Fail(listener.error());
  return ListenerWithEndpoint{std::make_unique<LocalListener>(std::move(*listener)),
                              Endpoint{std::string(kPipeNameEnv), *path}};
}

Result<std::unique_ptr<AgentListener>> ListenTCP(std::string_view addr) {
  auto listener = platform::tcplisten::TcpListener::Listen(addr);
  if (!listener) return Fail(listener.error());
  return std::unique_ptr<AgentListener>(std::make_unique<TCPListener>(std::move(*listener)));
}

Result<std::string> NewToken() {
  std::array<unsigned char, 32> bytes{};
  // RAND_bytes returns 1 only on success; with any other result the buffer must not become a
  // token.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return Fail("adapterhost: the secure random generator failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High half first: 0xa7 gives 'a' and then '7'.
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  // A plain memset before the array goes out of scope could be optimised away; this call is not.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return out;
}

bool TokenMatches(std::string_view presented, std::string_view expected) {
  presented = ::platform::text::TrimSpace(presented);
  expected = ::platform::text::TrimSpace(expected);
  // Without the empty check two blank tokens would compare equal over zero bytes. CRYPTO_memcmp
  // takes a single length, so the sizes must match first.
  if (expected.empty() || presented.size() != expected.size()) return false;
  return CRYPTO_memcmp(presented.data(), expected.data(), expected.size()) == 0;
}

}  // namespace tarvos::pos::app::print::adapterhost
