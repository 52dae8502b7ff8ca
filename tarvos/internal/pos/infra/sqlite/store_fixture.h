// Test fixture: a temp-file database migrated with the shipped migrations;
// tests build the area store they exercise over db_.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/testing/temp_dir.h"
#include "tarvos/internal/platform/sqlite/migrate.h"
#include "tarvos/internal/platform/sqlite/open.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/infra/sqlite/required_schema.h"

namespace tarvos::pos::infra::sqlite::testing {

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
  std::unique_ptr<::tarvos::platform::sqlite::Database> db_;
  std::unique_ptr<::tarvos::platform::tx::TxManager> tx_;
};

}  // namespace tarvos::pos::infra::sqlite::testing
