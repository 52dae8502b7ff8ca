#include "tarvos/internal/platform/http/arrivals.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tarvos::platform::http::internal {
namespace {

// Each case runs a script: a word is a connection of that peer arriving
// (numbered in arrival order; "a@5": while a holds 5 already), "-" sets the
// next one up; what is still waiting at the end is set up after the script.
// The order of set-up is the peers with the arrival numbers.
struct Case {
  const char* name;
  const char* script;
  const char* want;
};

std::string SetUpOrder(const char* script) {
  Arrivals<int> arrivals;
  std::istringstream words(script);
  std::string word, order;
  int n = 0;
  auto pop = [&] {
    auto next = arrivals.Pop();
    if (!next) return order += "none ", void();
    order += next->peer + std::to_string(next->item) + " ";
  };
  while (words >> word) {
    if (word == "-") {
      pop();
    } else {
      const auto at = word.find('@');
      const size_t held = at == std::string::npos ? 0 : std::stoul(word.substr(at + 1));
      arrivals.Push(word.substr(0, at), held, n++);
    }
  }
  while (!arrivals.empty()) pop();
  if (!order.empty()) order.pop_back();
  return order;
}

TEST(ArrivalsTest, APeersNextConnectionGoesBeforeAnyPeersLaterOne) {
  const Case cases[] = {
      {"one peer keeps its order", "a a a", "a0 a1 a2"},
      {"a fresh peer behind one crowd's backlog", "a a a a b", "a0 b4 a1 a2 a3"},
      // Three peers' backlogs, two set up, then a till: it waits for the
      // rest of the round (one of each other peer), not for all of theirs.
      {"a till during a round", "a b c a b c a b c - - d", "a0 b1 c2 d9 a3 b4 c5 a6 b7 c8"},
      // A crowd's addresses that hold 70 each wait for a till that holds 2.
      {"those that hold few go first", "a@70 a@70 b@2 c", "c3 b2 a0 a1"},
      // b4 is b's second (b2 was set up), a3 a's third.
      {"a peer's waiting and held connections both count", "a a b - - a b@1", "a0 b2 a1 b4 a3"},
      {"what a peer came to hold meanwhile counts", "a a@5 b@3", "a0 b2 a1"},
      {"nothing waiting", "-", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(SetUpOrder(c.script), c.want) << c.name;
}

}  // namespace
}  // namespace tarvos::platform::http::internal
