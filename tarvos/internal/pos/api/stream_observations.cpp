#include "tarvos/internal/pos/api/stream_observations.h"

#include <algorithm>

namespace tarvos::pos::api {

::platform::Result<UIObservation> StreamObservations::Get(const std::string& node, std::chrono::milliseconds max_age,
                                                          const Read& read) {
  // The lock is held across the read on purpose: the store has one connection,
  // so a second reader would only queue behind the first and read the same.
  std::lock_guard lock(mu_);
  const auto now = Clock::now();
  if (auto it = entries_.find(node); it != entries_.end() && now - it->second.at < max_age) return it->second.value;
  auto fresh = read();
  if (!fresh) return fresh;
  if (entries_.size() >= kMaxNodes && !entries_.contains(node)) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
    entries_.erase(oldest);
  }
  entries_[node] = Entry{Clock::now(), *fresh};
  return fresh;
}

::platform::Result<std::vector<::tarvos::pos::domain::sync::LocalEvent>> StreamObservations::Newest(
    int64_t count, int64_t n, const NewestLocalEvents& read) {
  // Held across the read for the same reason as in Get.
  std::lock_guard lock(newest_mu_);
  if (count == newest_count_ && n >= 0 && static_cast<size_t>(n) <= newest_.size()) {
    return std::vector(newest_.begin(), newest_.begin() + n);
  }
  auto fresh = read(n);
  if (!fresh) return fresh;
  newest_count_ = count;
  newest_ = *fresh;
  return fresh;
}

}  // namespace tarvos::pos::api
