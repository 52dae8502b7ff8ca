// A stand-in for the printer agent that corvane starts in the black-box
// tests: it dials the socket named in its environment, greets with the
// one-shot token found there (or TEST_AGENT_TOKEN when set), answers health
// pings, takes prints, sees two USB printers, makes every queue ready and
// says goodbye. What it sees goes to the journal file named by
// TEST_AGENT_JOURNAL, one line per event; the bytes of every print are
// appended to TEST_AGENT_PRINTS. Test code only.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/agentlink/codec.h"
#include "platform/agentlink/payloads.h"
#include "platform/localsocket/local_socket.h"

namespace {

namespace agentlink = ::platform::agentlink;

// An unset variable and one set to nothing both come back as "", so a caller that must tell them
// apart has to ask getenv itself, as main does for TEST_AGENT_TOKEN.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Opens and closes the file on each call, so a line is written out before the agent goes on and
// earlier lines stay. Without TEST_AGENT_JOURNAL nothing is recorded.
void Journal(const std::string& line) {
  std::string path = Env("TEST_AGENT_JOURNAL");
  if (path.empty()) return;
  std::ofstream out(path, std::ios::app);
  out << line << "\n";
}

}  // namespace

int main() {
  // Tested with getenv and not for emptiness: a TEST_AGENT_TOKEN set to "" still wins, and the
  // hello then carries an empty token.
  const std::string token = std::getenv("TEST_AGENT_TOKEN") ? Env("TEST_AGENT_TOKEN") : Env("QUILLON_ONE_SHOT_TOKEN");
  // Only the length of the token goes into the journal, and it is that of QUILLON_ONE_SHOT_TOKEN
  // even when TEST_AGENT_TOKEN replaces it in the hello.
  Journal("start pid=" + std::to_string(getpid()) + " instance=" + Env("QUILLON_INSTANCE_ID") +
          " core=" + Env("QUILLON_CORE_VERSION") + " token_length=" + std::to_string(Env("QUILLON_ONE_SHOT_TOKEN").size()) +
          " socket=" + Env("QUILLON_PIPE_NAME"));
  auto path = ::platform::localsocket::EndpointPath(Env("QUILLON_PIPE_NAME"));
  if (!path) {
    Journal("no endpoint: " + path.error().Text());
    // The exit status tells how far the agent came: 2 without a connection, 3 when the hello could
    // not be written, 1 when reading failed, 0 after a shutdown request.
    return 2;
  }
  // The ten seconds bound the dial alone; the reads and writes further down do not take this
  // context.
  auto [ctx, done] = ::platform::Context::WithTimeout(::platform::Context::Background(), std::chrono::seconds(10));
  auto conn = ::platform::localsocket::Dial(ctx, *path);
  done();
  if (!conn) {
    Journal("dial failed: " + conn.error().Text());
    return 2;
  }
  agentlink::Codec codec("test-agent");
  agentlink::HelloPayload hello{.kind = "quillon",
                                .adapter_version = "test-1",
                                .capabilities = {"raw_print"},
                                .instance_id = Env("QUILLON_INSTANCE_ID"),
                                .token = token};
  if (!codec.WriteFrame(**conn, agentlink::Envelope::With("hello-1", agentlink::kTypeHello, hello))) return 3;
  int pings = 0;
  // Replies reuse the id of the frame they answer, so the other end can match them. The
  // acknowledgement is not waited for, and a frame of another type is passed over. The results of
  // these writes are dropped: only a failed read or a shutdown ends the loop.
  while (true) {
    auto frame = codec.ReadFrame(**conn);
    if (!frame) {
      Journal("link ended: " + frame.error().Text());
      return 1;
    }
    if (frame->type == agentlink::kTypeHelloAck) {
      Journal("ack");
    } else if (frame->type == agentlink::kTypePing) {
      // Every ping is answered but only the first is journaled: the count goes 1, 2, 3 and just 1
      // matches, so the journal does not grow with the link's age.
      if (++pings == 1) Journal("ping");
      (void)codec.WriteFrame(**conn, agentlink::Envelope::Bare(frame->id, agentlink::kTypePong));
    } else if (frame->type == agentlink::kTypePrintSend) {
      auto print = frame->PayloadAs<agentlink::PrintSendPayload>();
      auto bytes = print ? agentlink::DecodeBase64(print->payload_base64) : ::platform::Result<std::string>("");
      Journal("print job=" + (print ? print->job_id : "?") + " binding=" + (print ? print->binding_ref : "?"));
      // Prints are appended back to back with no separator, in binary mode so the printer's bytes
      // stay as decoded.
      if (std::string out = Env("TEST_AGENT_PRINTS"); !out.empty() && bytes) {
        std::ofstream(out, std::ios::app | std::ios::binary) << *bytes;
      }
      (void)codec.WriteFrame(**conn, agentlink::Envelope::With(frame->id, agentlink::kTypePrintResult,
                                                              agentlink::PrintResultPayload{.status = "sent"}));
    } else if (frame->type == agentlink::kTypeDiscoverRequest) {
      Journal("discover");
      agentlink::DiscoverResultPayload found{
          .devices = {{.binding_ref = "usb:0416:5011", .transport = "usb", .display_vendor = "Winbond",
                       .display_label = "POS-58", .queue_state = "unconfigured", .seen_at = "2026-12-15T10:00:00Z"},
                      {.binding_ref = "usb:04b8:0202", .transport = "usb", .display_label = "TM-T20",
                       .queue_state = "unconfigured", .seen_at = "2026-12-15T10:00:00Z"}}};
      (void)codec.WriteFrame(**conn, agentlink::Envelope::With(frame->id, agentlink::kTypeDiscoverResult, found));
    } else if (frame->type == agentlink::kTypeQueueEnsure) {
      auto queue = frame->PayloadAs<agentlink::QueueEnsurePayload>();
      Journal("queue binding=" + (queue ? queue->binding_ref : "?"));
      (void)codec.WriteFrame(**conn, agentlink::Envelope::With(frame->id, agentlink::kTypeQueueEnsureResult,
                                                              agentlink::QueueResultPayload{.status = "ready"}));
    } else if (frame->type == agentlink::kTypeShutdown) {
      // Journaled before the reply, so the line is there by the time the other end reads the
      // goodbye.
      Journal("bye");
      (void)codec.WriteFrame(**conn, agentlink::Envelope::Bare(frame->id, agentlink::kTypeBye));
      return 0;
    }
  }
}
