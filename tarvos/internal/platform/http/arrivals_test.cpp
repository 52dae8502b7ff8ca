#include "tarvos/internal/platform/http/arrivals.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tarvos::platform::http::internal {
namespace {

// Each case runs a script: a word is a connection of that peer arriving
// (numbered in arrival order), "-" sets the next one up; what is still
// waiting at the end is set up after the script. The order of set-up is
// the peers with the arrival numbers.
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
      arrivals.Push(word, n++);
    }
  }
  while (!arrivals.empty()) pop();
  if (!order.empty()) order.pop_back();
  return order;
}

TEST(ArrivalsTest, PeersTakeTurnsAndAFreshPeerWaitsOnlyForTheRoundBeingSetUp) {
  const Case cases[] = {
      {"one peer keeps its order", "a a a", "a0 a1 a2"},
      {"a fresh peer behind one crowd's backlog", "a a a a b", "a0 b4 a1 a2 a3"},
      // Three peers' backlogs, two set up, then a till: it waits for the
      // rest of the round (one of each other peer), not for all of theirs.
      {"a till during a round", "a b c a b c a b c - - d", "a0 b1 c2 d9 a3 b4 c5 a6 b7 c8"},
      {"a peer that had everything set up is fresh again", "a a - - a b", "a0 a1 a2 b3"},
      // a3 goes a round after a1; b, with nothing waiting, joins the round.
      {"a peer with connections waiting goes a round after its last", "a a b - - a b", "a0 b2 b4 a1 a3"},
      {"nothing waiting", "-", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(SetUpOrder(c.script), c.want) << c.name;
}

}  // namespace
}  // namespace tarvos::platform::http::internal
