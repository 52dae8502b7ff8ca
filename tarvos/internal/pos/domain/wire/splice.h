// Stored JSON written into an answer as it is stored. A page of financial
// operations carries a snapshot of several KB per row; parsing each one into a
// value only to write it out again was most of the page's cost.
// One SplicedAnswer per thread at a time is in force (they nest, the inner one
// wins); it is not shared between threads.
#pragma once

#include <string>
#include <vector>

#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::wire {

// While one lives on a thread, RawToJSON (and so every RawJSON field a record
// writes) does not parse: it records the stored text and gives a placeholder
// string carrying this answer's random nonce, which no client text can know.
// Marshal writes the value with each placeholder replaced by its text. An
// empty text, or one that does not parse (CheckJSON), stays null.
//
// Live only while a finished result becomes an answer's text: a value built
// under it is for Marshal alone, never for a stored form (envelopes,
// snapshots, hashes), and never around service or database work.
class SplicedAnswer {
 public:
  SplicedAnswer();
  ~SplicedAnswer();
  SplicedAnswer(const SplicedAnswer&) = delete;
  SplicedAnswer& operator=(const SplicedAnswer&) = delete;

  // wire::Marshal's text of value, the recorded texts in the placeholders'
  // places (HTML-safe escapes applied to them too).
  std::string Marshal(const Json& value) const;

  // The one in force on this thread, or null.
  static SplicedAnswer* Active();
  Json Placeholder(const RawJSON& raw);

 private:
  SplicedAnswer* outer_;
  std::string nonce_;  // drawn at the first placeholder
  std::vector<std::string> texts_;
};

}  // namespace tarvos::pos::domain::wire
