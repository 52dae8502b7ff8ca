/*
 * Checks that each sentinel keeps its text and can still be told apart after a detail and a prefix
 * are put around it.
 */
#include "tarvos/internal/pos/domain/errors.h"

#include <gtest/gtest.h>

namespace tarvos::pos::domain {
namespace {

TEST(DomainErrorsTest, SentinelsHaveTheirTextsAndStayTestableWhenWrapped) {
  struct Case {
    const ::platform::Sentinel& kind;
    std::string_view text;
  } cases[] = {
      {ErrInvalidOperation, "invalid domain operation"}, {ErrNotFound, "not found"},
      {ErrInvariantViolation, "domain invariant violation"}, {ErrForbidden, "forbidden"},
      {ErrTooManyRequests, "too many requests"}, {ErrDuplicateResource, "duplicate resource"},
      {ErrDuplicateCommand, "duplicate command"}, {ErrSaleUnavailable, "sale unavailable"},
  };
  for (const auto& c : cases) {
    auto err = ::platform::Error::Wrap(Errorf(c.kind, "detail"), "create order: ");
    EXPECT_EQ(err.Text(), "create order: " + std::string(c.text) + ": detail");
    // Compares every wrapped error with all eight sentinels, so 8 of the 64 checks expect true;
    // the addresses identify a sentinel because the table holds references, not copies.
    for (const auto& other : cases) EXPECT_EQ(err.Is(other.kind), &other.kind == &c.kind) << c.text;
  }
}

}  // namespace
}  // namespace tarvos::pos::domain
