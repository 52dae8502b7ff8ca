// Connections taken off the listen queue and not yet set up, in the order
// they are set up: the peers take turns, one connection each a round, so a
// terminal that connects while a crowd arrives waits behind one connection
// of each other address, not behind all of theirs. Not thread-safe: the
// accepting thread's alone.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvos::platform::http::internal {

template <typename T>
class Arrivals final {
 public:
  struct Arrival {
    std::string peer;
    T item;
  };

  void Push(std::string peer, T item) {
    // A peer with nothing waiting joins the round being set up; one with
    // more waiting goes a round after its last.
    auto [it, fresh] = peers_.try_emplace(peer, Peer{round_, 0});
    if (!fresh) it->second.last_round += 1;
    ++it->second.waiting;
    heap_.push_back({it->second.last_round, seq_++, {std::move(peer), std::move(item)}});
    std::push_heap(heap_.begin(), heap_.end(), Later);
  }

  std::optional<Arrival> Pop() {
    if (heap_.empty()) return std::nullopt;
    std::pop_heap(heap_.begin(), heap_.end(), Later);
    Entry next = std::move(heap_.back());
    heap_.pop_back();
    if (heap_.empty() && heap_.capacity() > kKept) std::vector<Entry>().swap(heap_);  // a crowd's backlog is not kept
    round_ = next.round;
    if (auto it = peers_.find(next.arrival.peer); it != peers_.end() && --it->second.waiting == 0) peers_.erase(it);
    return std::move(next.arrival);
  }

  size_t size() const { return heap_.size(); }
  bool empty() const { return heap_.empty(); }

 private:
  struct Peer {
    uint64_t last_round;  // of its last waiting connection
    size_t waiting;
  };
  struct Entry {
    uint64_t round, seq;
    Arrival arrival;
  };
  // The heap's top is the earliest round, and in it the earliest arrival.
  static bool Later(const Entry& a, const Entry& b) {
    return a.round != b.round ? a.round > b.round : a.seq > b.seq;
  }

  static constexpr size_t kKept = 64;

  std::vector<Entry> heap_;
  std::unordered_map<std::string, Peer> peers_;  // those with connections waiting
  uint64_t round_ = 0;  // of the last connection set up
  uint64_t seq_ = 0;
};

}  // namespace tarvos::platform::http::internal
