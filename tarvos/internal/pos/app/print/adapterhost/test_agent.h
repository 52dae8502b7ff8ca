// Test helper: the agent's end of a link over a socket pair. It greets the
// host, then serves frames in order on its own thread, answering each with
// what the test's handler returns (nothing: the frame goes unanswered).
// Every frame it read after the ack is kept for the test to inspect. Test code only.
#pragma once

#include <sys/socket.h>

#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/agentlink/codec.h"
#include "platform/agentlink/payloads.h"
#include "platform/stream/fd_stream.h"

namespace tarvos::pos::app::print::adapterhost::testing {

namespace agentlink = ::platform::agentlink;
using ::platform::stream::FdStream;

struct StreamPair {
  std::shared_ptr<FdStream> host;
  std::shared_ptr<FdStream> agent;
};

inline StreamPair MakeStreamPair() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  return {std::shared_ptr<FdStream>(std::move(*FdStream::Adopt(fds[0]))),
          std::shared_ptr<FdStream>(std::move(*FdStream::Adopt(fds[1])))};
}

inline agentlink::HelloPayload QuillonHello() {
  return {.kind = "quillon",
          .adapter_version = "1.4.0",
          .capabilities = {"usb_discovery", "raw_print", "queue_management"},
          .instance_id = "main",
          .token = "one-shot"};
}

using Frames = std::vector<agentlink::Envelope>;

// The default answers, for handlers that only change some: a pong, a bye,
// "sent" for a print.
inline Frames DefaultAnswer(const agentlink::Envelope& frame) {
  if (frame.type == agentlink::kTypePing) return {agentlink::Envelope::Bare(frame.id, agentlink::kTypePong)};
  if (frame.type == agentlink::kTypeShutdown) return {agentlink::Envelope::Bare(frame.id, agentlink::kTypeBye)};
  if (frame.type == agentlink::kTypePrintSend) {
    return {agentlink::Envelope::With(frame.id, agentlink::kTypePrintResult,
                                      agentlink::PrintResultPayload{.status = "sent"})};
  }
  return {};
}

// The handler returns the frames to send back (none: unanswered); without a
// handler, DefaultAnswer.
class TestAgent {
 public:
  using Handler = std::function<Frames(const agentlink::Envelope&)>;

  TestAgent(std::shared_ptr<FdStream> conn, Handler handler = {}) : conn_(std::move(conn)), handler_(std::move(handler)) {}
  ~TestAgent() { Stop(); }

  // Sends the greeting and starts serving.
  void Start(const agentlink::HelloPayload& hello = QuillonHello()) {
    (void)codec_.WriteFrame(*conn_, agentlink::Envelope::With("hello-1", agentlink::kTypeHello, hello));
    thread_ = std::thread([this] { Serve(); });
  }
  void Stop() {
    conn_->Close();
    if (thread_.joinable()) thread_.join();
  }
  std::vector<agentlink::Envelope> Received() const {
    std::lock_guard lock(mu_);
    return frames_;
  }
  std::optional<agentlink::Envelope> Ack() const {
    std::lock_guard lock(mu_);
    return ack_;
  }
  // True once the agent stopped serving (the host closed the link, or Stop).
  bool Ended() const {
    std::lock_guard lock(mu_);
    return ended_;
  }
  // Frames that arrived but did not decode: interleaved writes would show here.
  int Broken() const {
    std::lock_guard lock(mu_);
    return broken_;
  }

 private:
  void Serve() {
    struct Mark {
      TestAgent* agent;
      ~Mark() {
        std::lock_guard lock(agent->mu_);
        agent->ended_ = true;
      }
    } mark{this};
    while (true) {
      auto frame = codec_.ReadFrame(*conn_);
      if (!frame) {
        std::lock_guard lock(mu_);
        if (frame.error().Text().find("decode envelope") != std::string::npos) broken_++;
        return;
      }
      {
        std::lock_guard lock(mu_);
        if (frame->type == agentlink::kTypeHelloAck) {
          ack_ = *frame;
          continue;
        }
        frames_.push_back(*frame);
      }
      for (const auto& answer : handler_ ? handler_(*frame) : DefaultAnswer(*frame)) {
        if (!codec_.WriteFrame(*conn_, answer)) return;
      }
      if (frame->type == agentlink::kTypeShutdown) return;
    }
  }

  std::shared_ptr<FdStream> conn_;
  Handler handler_;
  agentlink::Codec codec_{"protocol"};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<agentlink::Envelope> frames_;  // after the ack
  std::optional<agentlink::Envelope> ack_;
  int broken_ = 0;
  bool ended_ = false;
};

}  // namespace tarvos::pos::app::print::adapterhost::testing
