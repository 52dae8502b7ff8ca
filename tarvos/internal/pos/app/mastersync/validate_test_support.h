// What the record validation tests share: the apply time and the error text
// of a status ("" on success), each failure checked for its kind first.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tarvos/internal/pos/app/mastersync/validate.h"
#include "tarvos/internal/pos/domain/errors.h"

namespace tarvos::pos::app::mastersync::testing {

inline const TimePoint kAppliedAt = TimePoint(std::chrono::seconds(1'740'823'200));  // 2025-03-01T10:00:00Z

inline std::string ErrorText(const ::platform::Status& status) {
  if (status) return "";
  EXPECT_TRUE(status.error().Is(domain::ErrInvalidOperation)) << status.error().Text();
  return status.error().Text();
}

// The text an ErrInvalidOperation with this detail has.
inline std::string Invalid(std::string_view detail) { return "invalid domain operation: " + std::string(detail); }

}  // namespace tarvos::pos::app::mastersync::testing
