// Test fixture: the migrated temp-file database of StoreFixture with the one
// Repository over it, as the services receive it at start-up.
#pragma once

#include <memory>

#include "tarvos/internal/platform/secret/secret.h"
#include "tarvos/internal/pos/infra/sqlite/repository.h"
#include "tarvos/internal/pos/infra/sqlite/testing/store_fixture.h"

namespace tarvos::pos::infra::sqlite::testing {

class RepositoryFixture : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    if (HasFatalFailure()) return;
    auto secrets = ::tarvos::platform::secret::OpenKeyFileProtector(dir_.Join("secrets/key"));
    ASSERT_TRUE(secrets) << secrets.error().Text();
    secrets_ = std::move(*secrets);
    repo_ = std::make_unique<Repository>(*db_, *secrets_);
  }

  std::unique_ptr<::tarvos::platform::secret::SecretProtector> secrets_;
  std::unique_ptr<Repository> repo_;
};

}  // namespace tarvos::pos::infra::sqlite::testing
