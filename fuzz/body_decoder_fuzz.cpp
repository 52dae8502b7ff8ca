// Random request bodies through every body decoder the routes use: the
// strict one, the lenient one of optional bodies and the plain parse. Built
// with the address and undefined-behaviour sanitizers; bounded by time or
// iterations; CTest runs it for a few seconds:
//   build/fuzz/body_decoder_fuzz --seconds 3 [--seed N] [--iterations N]
// A crash, a thrown exception, a value nested deeper than the bound or a
// deep body that some decoder accepted exits non-zero with the seed.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvos/internal/platform/http/json.h"
#include "tarvos/internal/pos/app/order/line_change_commands.h"
#include "tarvos/internal/pos/domain/wire/depth.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace http = tarvos::platform::http;
namespace wire = tarvos::pos::domain::wire;
using Command = tarvos::pos::app::order::VoidOrderLineCommand;

namespace {

constexpr std::string_view kTokens[] = {
    "[", "]", "{", "}", ",", ":", "\"", "\\", "\\\"", "\"line_id\":", "\"order_id\":", "\"reason\":",
    "\"meta\":", "\"x\":", "\"[\"", "\"{\"", "1", "-0", "1e400", "null", "true", " ", "\n", "\xff", "\"\\u0000\""};

// Nesting the bound must stop: runs of brackets far past it, whole or cut.
std::string Deep(std::mt19937_64& rng) {
  const size_t levels = wire::kMaxJSONDepth + 1 + rng() % 100'000;
  std::string out = rng() % 2 ? "{\"x\":" : "";
  for (size_t i = 0; i < levels; ++i) out += rng() % 2 ? "[" : "{\"k\":";
  if (rng() % 2) out += "1";
  return out;
}

std::string Random(std::mt19937_64& rng) {
  std::string out;
  const size_t pieces = rng() % 400;
  for (size_t i = 0; i < pieces; ++i) {
    if (rng() % 16 == 0) {
      out.push_back(static_cast<char>(rng()));
    } else if (rng() % 64 == 0) {
      out.append(rng() % 300, rng() % 2 ? '[' : '{');
    } else {
      out += kTokens[rng() % std::size(kTokens)];
    }
  }
  return out;
}

// The nesting of a built value, counted without recursion.
size_t DepthOf(const wire::Json& root) {
  size_t deepest = 0;
  std::vector<std::pair<const wire::Json*, size_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    auto [value, depth] = todo.back();
    todo.pop_back();
    if (!value->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *value) todo.emplace_back(&child, depth + 1);
  }
  return deepest;
}

bool Fail(uint64_t seed, uint64_t iteration, const char* what, const std::string& input) {
  std::fprintf(stderr, "seed %llu iteration %llu: %s\ninput (%zu bytes): %.300s\n",
               static_cast<unsigned long long>(seed), static_cast<unsigned long long>(iteration), what,
               input.size(), input.c_str());
  return false;
}

bool Check(uint64_t seed, uint64_t iteration, const std::string& body, bool deep) {
  http::Request request;
  request.body = body;
  try {
    auto plain = http::DecodeJSONBody(request);
    auto strict = http::Decode<Command>(request);
    auto lenient = http::DecodeLenient<Command>(request);
    auto parsed = wire::Parse(body);
    if (plain && DepthOf(*plain) > static_cast<size_t>(wire::kMaxJSONDepth)) {
      return Fail(seed, iteration, "a value deeper than the bound was built", body);
    }
    if (parsed && DepthOf(*parsed) > static_cast<size_t>(wire::kMaxJSONDepth)) {
      return Fail(seed, iteration, "parse built a value deeper than the bound", body);
    }
    if (deep && (plain || strict || lenient || parsed)) {
      return Fail(seed, iteration, "a body nested past the bound was accepted", body);
    }
  } catch (const std::exception& e) {
    return Fail(seed, iteration, e.what(), body);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 3;
  uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  uint64_t iterations = UINT64_MAX;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--seed") == 0) seed = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--iterations") == 0) iterations = std::strtoull(argv[i + 1], nullptr, 10);
  }
  std::mt19937_64 rng(seed);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t done = 0;
  for (; done < iterations && std::chrono::steady_clock::now() < until; ++done) {
    const bool deep = rng() % 4 == 0;
    if (!Check(seed, done, deep ? Deep(rng) : Random(rng), deep)) return 1;
  }
  std::printf("seed %llu: %llu bodies\n", static_cast<unsigned long long>(seed), static_cast<unsigned long long>(done));
  return 0;
}
