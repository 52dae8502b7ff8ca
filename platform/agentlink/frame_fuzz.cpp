// Feeds random and mutated byte streams through the frame reader and the
// payload decoders for a bounded time. A crash, a hang or a broken invariant
// (a refused length that was read anyway, a decoded frame that does not
// encode again) fails the run. Usage: agentlink_frame_fuzz [--seconds N] [--seed S]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/agentlink/codec.h"
#include "platform/agentlink/payloads.h"
#include "platform/stream/memory_stream.h"

namespace agentlink = platform::agentlink;
using platform::stream::MemoryStream;

namespace {

// Starting points for the mutations. The bracket line drives the parser into deep nesting; the
// last one puts a version beyond int64_t, a numeric id, a null type and a lone surrogate into one
// envelope.
const std::vector<std::string> kSeeds = {
    R"({"v":1,"id":"a","type":"adapter.hello","payload":{"kind":"quillon","adapter_version":"1","capabilities":["raw_print"],"instance_id":"i","token":"t"}})",
    R"({"v":1,"id":"b","type":"print.result","payload":{"status":"failed","error_code":"printer_offline"}})",
    R"({"v":1,"id":"c","type":"discover.result","payload":{"devices":[{"binding_ref":"usb:1","transport":"usb","display_label":"P","queue_state":"unconfigured","seen_at":"2026-01-01T00:00:00Z"}]}})",
    R"({"v":1,"id":"d","type":"print.send","payload":{"transport":"usb","binding_ref":"x","payload_base64":"G0A=","timeout_ms":5000,"job_id":"j"}})",
    R"({"v":1,"id":"e","type":"error","payload":{"error_code":"unknown","in_reply_to":"e"}})",
    R"({"v":1,"id":"f","type":"health.pong"})",
    "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]",
    R"({"v":18446744073709551615,"id":7,"type":null,"payload":"\ud800"})",
};

// The header is computed from the body as given, so the length is right at this point; damage to
// it can only come from a later Mutate.
std::string Frame(const std::string& body) { return agentlink::Codec::Header(static_cast<uint32_t>(body.size())) + body; }

// Applies 1 to 8 edits one after another, each to the result of the one before. The string is
// taken by value, so the shared seeds stay as they are.
std::string Mutate(std::mt19937_64& rng, std::string s) {
  int edits = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < edits; i++) {
    switch (rng() % 6) {
      case 0:  // flip a bit
        if (!s.empty()) s[rng() % s.size()] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 1:  // cut
        // The new size is below the old one and can be 0, which is why the other edits have to
        // cope with an empty string.
        if (!s.empty()) s.resize(rng() % s.size());
        break;
      case 2:  // insert a structural byte
        // The literal holds 12 characters, so the index never reaches its terminating null.
        s.insert(s.begin() + static_cast<long>(s.empty() ? 0 : rng() % s.size()), "{}[]\",:\\0-e9"[rng() % 12]);
        break;
      case 3:  // duplicate a slice
        if (s.size() > 2) {
          // a is below the size and n below what is left after a, so the slice stays inside the
          // string; n may be 0, which changes nothing.
          size_t a = rng() % s.size(), n = rng() % (s.size() - a);
          s.insert(a, s.substr(a, n));
        }
        break;
      case 4:  // a random header in front
        // On a framed input this pushes the real header into what the reader takes for the body.
        s.insert(0, agentlink::Codec::Header(static_cast<uint32_t>(rng())));
        break;
      default:  // random bytes
        for (int k = 0; k < 4; k++) s.push_back(static_cast<char>(rng()));
        break;
    }
  }
  return s;
}

// Aborts at once, so the run ends with a failure status. The message gives just the input's size;
// the seed printed by main is what leads back to the bytes.
void Check(bool ok, const char* what, const std::string& input) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s (input of %zu bytes)\n", what, input.size());
  std::abort();
}

// Tried for a record type whatever type the envelope names. A refusal is a normal outcome here; a
// record that does decode must also survive being written out again.
template <class Record>
void TryPayload(const agentlink::Envelope& envelope) {
  auto record = envelope.PayloadAs<Record>();
  if (record) (void)agentlink::DumpJSON(record->ToJSON());
}

// Reads frames from one input until the first error, which includes the end of the stream, with 64
// frames as the upper bound.
void RunOne(const agentlink::Codec& codec, const std::string& input, size_t chunk) {
  MemoryStream stream(input, chunk);
  for (int frames = 0; frames < 64; frames++) {
    size_t before = stream.unread();
    auto envelope = codec.ReadFrame(stream);
    if (!envelope) {
      // A length is known only after four header bytes. The size test also keeps before - 4 from
      // wrapping around below zero.
      if (before >= 4 && envelope.error().Text().find("incoming frame too large") != std::string::npos) {
        // With 300 bytes unread before the call, a refused length must leave exactly 296: the
        // header is gone and nothing after it.
        Check(stream.unread() == before - 4, "refused body was read", input);
      }
      return;
    }
    // The round trip is checked for acceptance only: what was decoded must encode, and that text
    // must decode, but the two envelopes are not compared.
    auto encoded = envelope->Encode();
    Check(encoded.has_value(), "decoded envelope does not encode", input);
    Check(agentlink::Envelope::Decode(*encoded).has_value(), "encoded envelope does not decode", input);
    TryPayload<agentlink::HelloPayload>(*envelope);
    TryPayload<agentlink::HelloAckPayload>(*envelope);
    TryPayload<agentlink::DiscoverRequestPayload>(*envelope);
    TryPayload<agentlink::DiscoverResultPayload>(*envelope);
    TryPayload<agentlink::QueueEnsurePayload>(*envelope);
    TryPayload<agentlink::QueueUpdatePayload>(*envelope);
    TryPayload<agentlink::QueueDeletePayload>(*envelope);
    TryPayload<agentlink::QueueResultPayload>(*envelope);
    TryPayload<agentlink::PrintSendPayload>(*envelope);
    TryPayload<agentlink::PrintResultPayload>(*envelope);
    TryPayload<agentlink::ErrorPayload>(*envelope);
    // Decoded once more because TryPayload keeps no record. Text that is not base64 is fine; the
    // call just has to return.
    if (auto p = envelope->PayloadAs<agentlink::PrintSendPayload>(); p) (void)agentlink::DecodeBase64(p->payload_base64);
  }
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  uint64_t seed = std::random_device{}();
  // Options are taken in pairs. An unknown pair is skipped, and so is a last flag without a value.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--seed") == 0) seed = std::strtoull(argv[i + 1], nullptr, 10);
  }
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  // An abort need not write out buffered output, so without the flush a failing run could lose the
  // seed needed to repeat it.
  std::fflush(stdout);
  std::mt19937_64 rng(seed);
  agentlink::Codec codec("protocol");
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  long runs = 0;
  // The clock is looked at between inputs, so the last one may run past the limit, and a seed
  // fixes the order of inputs but not how many are run.
  while (std::chrono::steady_clock::now() < until) {
    std::string input;
    switch (rng() % 3) {
      // Here the edits can hit the header as well as the body. The frame added behind is left
      // unmutated.
      case 0:  // a mutated well-formed frame, maybe followed by another
        input = Mutate(rng, Frame(kSeeds[rng() % kSeeds.size()]));
        if (rng() % 2) input += Frame(kSeeds[rng() % kSeeds.size()]);
        break;
      // Framing after the mutation keeps the length correct, so the damage reaches the envelope
      // decoder instead of stopping at the header.
      case 1:  // a well-formed header around a mutated body
        input = Frame(Mutate(rng, kSeeds[rng() % kSeeds.size()]));
        break;
      // 0 to 63 bytes, so the input may be empty or shorter than a header.
      default:  // noise
        input.resize(rng() % 64);
        for (char& c : input) c = static_cast<char>(rng());
        break;
    }
    // The chunk is 1 to 16, never 0.
    RunOne(codec, input, 1 + rng() % 16);
    runs++;
  }
  std::printf("%ld inputs, no failure\n", runs);
  return 0;
}
