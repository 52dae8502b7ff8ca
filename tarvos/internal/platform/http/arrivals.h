// Connections taken off the listen queue and not yet set up, in the order
// they are set up: a peer's n-th connection (those it holds counted) before
// any peer's n+1-th, and among equals the earliest arrival. A terminal that
// connects while a crowd arrives then waits behind the crowd's addresses
// only while they hold as few connections as it does, not behind all their
// backlog. Not thread-safe: the accepting thread's alone.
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

  // held: the connections the peer holds already.
  void Push(std::string peer, size_t held, T item) {
    auto [it, fresh] = peers_.try_emplace(peer, Peer{held, 0});
    if (!fresh) it->second.last_rank = std::max<uint64_t>(held, it->second.last_rank + 1);
    ++it->second.waiting;
    heap_.push_back({it->second.last_rank, seq_++, {std::move(peer), std::move(item)}});
    std::push_heap(heap_.begin(), heap_.end(), Later);
  }

  std::optional<Arrival> Pop() {
    if (heap_.empty()) return std::nullopt;
    std::pop_heap(heap_.begin(), heap_.end(), Later);
    Entry next = std::move(heap_.back());
    heap_.pop_back();
    if (heap_.empty() && heap_.capacity() > kKept) std::vector<Entry>().swap(heap_);  // a crowd's backlog is not kept
    if (auto it = peers_.find(next.arrival.peer); it != peers_.end() && --it->second.waiting == 0) peers_.erase(it);
    return std::move(next.arrival);
  }

  size_t size() const { return heap_.size(); }
  bool empty() const { return heap_.empty(); }

 private:
  struct Peer {
    uint64_t last_rank;  // of its last waiting connection
    size_t waiting;
  };
  struct Entry {
    uint64_t rank, seq;  // rank: the peer's connections before this one
    Arrival arrival;
  };
  // The heap's top is the lowest rank, and in it the earliest arrival.
  static bool Later(const Entry& a, const Entry& b) { return a.rank != b.rank ? a.rank > b.rank : a.seq > b.seq; }

  static constexpr size_t kKept = 64;

  std::vector<Entry> heap_;
  std::unordered_map<std::string, Peer> peers_;  // those with connections waiting
  uint64_t seq_ = 0;
};

}  // namespace tarvos::platform::http::internal
