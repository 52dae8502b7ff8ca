// What the open event streams watch, read once for all of them: a read younger
// than the given age is handed out again, so that many screens cost the store
// about one read per age instead of one read per screen and poll. The newest
// local events behind a count are shared the same way. Each stream still
// compares with its own last observation, so its frames do not change.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/api/events.h"
#include "tarvos/internal/pos/domain/sync/local_event.h"

namespace tarvos::pos::api {

class StreamObservations {
 public:
  using Clock = std::chrono::steady_clock;
  using Read = std::function<::platform::Result<UIObservation>()>;

  // Node ids come from requests: the map stays this small, oldest out first.
  static constexpr size_t kMaxNodes = 8;

  // The node's shared observation if it is younger than max_age, else a new
  // read (kept only when it succeeds). Streams asking while a read runs wait
  // for it and take its result.
  ::platform::Result<UIObservation> Get(const std::string& node, std::chrono::milliseconds max_age, const Read& read);

  // The newest n local events (newest first) for streams that observed count
  // events: a read made at the same count with at least n events is handed
  // out again (its first n), else read(n) is kept for the next stream.
  ::platform::Result<std::vector<::tarvos::pos::domain::sync::LocalEvent>> Newest(int64_t count, int64_t n,
                                                                              const NewestLocalEvents& read);

 private:
  struct Entry {
    Clock::time_point at;
    UIObservation value;
  };
  std::mutex mu_;
  std::map<std::string, Entry> entries_;
  // At most the itemised burst of events is kept.
  std::mutex newest_mu_;
  int64_t newest_count_ = -1;
  std::vector<::tarvos::pos::domain::sync::LocalEvent> newest_;
};

}  // namespace tarvos::pos::api
