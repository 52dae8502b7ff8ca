// Test fixture: a temp-file database migrated with the shipped migrations;
// tests build the area store they exercise over db_.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/temp_dir.h"
#include "platform/clock/clock.h"
#include "tarvos/internal/platform/sqlite/migrate.h"
#include "tarvos/internal/platform/sqlite/open.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/domain/errors.h"
#include "tarvos/internal/pos/infra/sqlite/required_schema.h"

namespace tarvos::pos::infra::sqlite::testing {

// A time on the fixtures' day, 2025-03-01 (UTC).
inline ::platform::clock::TimePoint At(int h, int mi, int s = 0, int64_t ns = 0) {
  namespace chrono = std::chrono;
  auto day = chrono::sys_days{chrono::year{2025} / chrono::month{3} / chrono::day{1}};
  return chrono::time_point_cast<::platform::clock::TimePoint::duration>(
             day + chrono::hours{h} + chrono::minutes{mi} + chrono::seconds{s}) +
         chrono::nanoseconds{ns};
}

// The ids of records, in their order.
template <class T>
std::vector<std::string> Ids(const std::vector<T>& records) {
  std::vector<std::string> ids;
  for (const auto& record : records) ids.push_back(record.id);
  return ids;
}

template <class T>
void ExpectNotFound(const ::platform::Result<T>& r) {
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(::tarvos::pos::domain::ErrNotFound));
  EXPECT_EQ(r.error().Text(), "not found");
}

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = ::tarvos::platform::sqlite::Open(dir_.Join("corvane.db"));
    ASSERT_TRUE(opened) << opened.error().Text();
    db_ = std::move(*opened);
    const char* root = std::getenv("POS_SOURCE_DIR");
    ::tarvos::platform::sqlite::MigrationPolicy policy{"tarvos", "0.1.26", "", RequiredSchema()};
    auto migrated = ::tarvos::platform::sqlite::MigrateDirWithPolicy(
        ctx_, *db_, dir_.Join("corvane.db"), std::string(root ? root : ".") + "/migrations/sqlite", policy);
    ASSERT_TRUE(migrated) << migrated.error().Text();
    tx_ = std::make_unique<::tarvos::platform::tx::TxManager>(*db_);
  }

  // Runs sql on the plain handle and fails the test on error (fixture rows).
  void Exec(const std::string& sql) {
    auto done = db_->Exec(ctx_, sql, {});
    ASSERT_TRUE(done) << sql << ": " << done.error().Text();
  }

  ::platform::testing::TempDir dir_;
  ::platform::Context ctx_ = ::platform::Context::Background();
  std::unique_ptr<::platform::sqlite::Database> db_;
  std::unique_ptr<::tarvos::platform::tx::TxManager> tx_;
};

}  // namespace tarvos::pos::infra::sqlite::testing
