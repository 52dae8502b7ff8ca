// ReprintDocument: the answer of a reprint (precheck, check or ticket) and the
// payload of its reprint event. The snapshot is the document's stored
// immutable JSON, embedded unchanged. Plain value.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors/error.h"
#include "tarvos/internal/pos/domain/wire/wire.h"

namespace tarvos::pos::domain::sync {

using wire::TimePoint;
using ::platform::clock::kZeroTime;

inline constexpr std::string_view kReprintDocumentPrecheck = "precheck";
inline constexpr std::string_view kReprintDocumentCheck = "check";
inline constexpr std::string_view kReprintDocumentTicket = "ticket";
// Every reprint carries this marker.
inline constexpr std::string_view kCopyMarker = "COPY";

struct ReprintDocument {
  std::string document_type;  // kReprintDocument*
  std::string source_id;      // the precheck, check or ticket unit id
  std::string copy_marker;    // kCopyMarker
  std::string actor_employee_id;  // left out of JSON when empty
  TimePoint reprinted_at = kZeroTime;
  wire::RawJSON snapshot;

  wire::Json ToJSON() const;
  static ::platform::Result<ReprintDocument> FromJSON(const wire::Json& j);
};

}  // namespace tarvos::pos::domain::sync
