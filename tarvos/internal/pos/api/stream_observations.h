// What the open event streams watch, read once for all of them: a read younger
// than the given age is handed out again, so that many screens cost the store
// about one read per age instead of one read per screen and poll. Each stream
// still compares with its own last observation, so its frames do not change.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/api/events.h"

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

 private:
  struct Entry {
    Clock::time_point at;
    UIObservation value;
  };
  std::mutex mu_;
  std::map<std::string, Entry> entries_;
};

}  // namespace tarvos::pos::api
