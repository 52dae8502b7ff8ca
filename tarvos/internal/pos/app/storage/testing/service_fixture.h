// Test fixture: the storage service over the storage fixture's database,
// with a fixed clock (2026-12-15T10:00:00.5Z), ids "arch-1", "arch-2", …
// and an archive directory inside the test's temporary directory.
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clock/fake_clock.h"
#include "platform/idgen/fake_generator.h"
#include "tarvos/internal/platform/logging/logger.h"
#include "platform/logging/memory_sink.h"
#include "tarvos/internal/pos/app/storage/service.h"
#include "tarvos/internal/pos/infra/sqlite/staff_store.h"
#include "tarvos/internal/pos/infra/sqlite/testing/storage_fixture.h"
#include "tarvos/internal/pos/infra/sqlite/storage_store.h"

namespace tarvos::pos::app::storage::testing {

// SetUp swaps the process-wide default logger for one that writes to log_, lets the base fixture
// open its database, then builds the two stores that NewService hands to each service. AddOperator
// writes the rows a login would leave, and OperatorMeta builds the matching command metadata. Seed
// and Export build commands that need no such rows. LogLines and ReadFile let a test inspect what
// a service logged and wrote.
class StorageServiceFixture : public ::tarvos::pos::infra::sqlite::testing::StorageFixture {
 protected:
  void SetUp() override {
    // Saved before the swap, since TearDown needs it to put the process-wide default back for
    // later tests.
    previous_logger_ = ::tarvos::platform::logging::Default();
    ::tarvos::platform::logging::SetDefault(
        ::tarvos::platform::logging::NewConsoleLogger(log_, ::tarvos::platform::logging::Level::kTrace));
    StorageFixture::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the lines below would go on to use db_ after a failed setup.
    if (HasFatalFailure()) return;
    clock_.Set(*::platform::clock::ParseRFC3339("2026-12-15T10:00:00.5Z"));
    lifecycle_ = std::make_unique<::tarvos::pos::infra::sqlite::StorageStore>(*db_);
    staff_ = std::make_unique<::tarvos::pos::infra::sqlite::StaffStore>(*db_);
    archives_ = dir_.Join("archives");
  }

  void TearDown() override {
    StorageFixture::TearDown();
    // Restored after the base teardown, so that anything logged while it runs still goes to log_.
    if (previous_logger_) ::tarvos::platform::logging::SetDefault(previous_logger_);
  }

  // Log lines whose "msg" is msg.
  std::vector<nlohmann::ordered_json> LogLines(std::string_view msg) const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& line : log_->Lines()) {
      // With exceptions turned off, a line that is not JSON parses to a discarded value, which
      // is_object() rejects, so such lines are skipped.
      auto parsed = nlohmann::ordered_json::parse(line, nullptr, false);
      if (parsed.is_object() && parsed.value("msg", "") == msg) out.push_back(std::move(parsed));
    }
    return out;
  }

  Service NewService(::tarvos::platform::files::FileSystem& files = ::tarvos::platform::files::LinuxFileSystem()) {
    // The directory is padded with spaces on purpose: ArchiveBase uses the stored path untrimmed,
    // so archives_ is reached only if the padding is removed before that.
    return Service(StoragePorts{*lifecycle_, *staff_}, ids_, clock_, "  " + archives_ + "  ", files);
  }

  // The node itself acting: no operator session to check.
  static shared::CommandMeta Seed() {
    shared::CommandMeta meta;
    meta.origin = std::string(shared::kOriginSystemSeed);
    meta.node_device_id = "node";
    return meta;
  }

  // Employee `id` of role "role-<id>" holding permissions, logged in as
  // session "s-<id>" on terminal "pos-1" of the node.
  void AddOperator(const std::string& id, const std::vector<std::string>& permissions) {
    std::string granted;
    // Builds the members of a JSON object: "a" and "b" give "a":true,"b":true, and an empty list
    // leaves {} as the role's permissions.
    for (const auto& p : permissions) granted += (granted.empty() ? "\"" : ",\"") + p + "\":true";
    const std::string t = "2026-01-01T00:00:00Z";
    Row("roles", {{"id", "role-" + id}, {"name", id}, {"permissions_json", "{" + granted + "}"}, {"active", 1},
                  {"created_at", t}, {"updated_at", t}});
    Row("employees", {{"id", id}, {"restaurant_id", "r1"}, {"role_id", "role-" + id}, {"name", id}, {"pin_hash", ""},
                      {"active", 1}, {"created_at", t}, {"updated_at", t}});
    Row("auth_sessions", {{"id", "s-" + id}, {"restaurant_id", "r1"}, {"device_id", "node"}, {"node_device_id", "node"},
                          {"client_device_id", "pos-1"}, {"employee_id", id}, {"status", "active"},
                          {"started_at", t}, {"last_seen_at", t}, {"created_at", t}, {"updated_at", t}});
  }
  // Ids must stay in step with the auth_sessions row from AddOperator; for "e1" both sides use
  // session "s-e1" on "pos-1". Nothing is inserted here.
  static shared::CommandMeta OperatorMeta(const std::string& id) {
    shared::CommandMeta meta;
    meta.origin = std::string(shared::kOriginEdgeDevice);
    meta.node_device_id = "node";
    meta.client_device_id = "pos-1";
    meta.actor_employee_id = id;
    meta.session_id = "s-" + id;
    return meta;
  }

  static ArchiveExportCommand Export(std::string cutoff, std::string reason = "") {
    return ArchiveExportCommand{Seed(), std::move(cutoff), std::move(reason)};
  }

  // A file that cannot be opened reads as an empty string, the same as an empty file.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  ::platform::clock::FakeClock clock_;
  ::platform::idgen::SequenceGenerator ids_{"arch-"};
  std::unique_ptr<::tarvos::pos::infra::sqlite::StorageStore> lifecycle_;
  std::unique_ptr<::tarvos::pos::infra::sqlite::StaffStore> staff_;
  std::string archives_;
  std::shared_ptr<::platform::logging::MemorySink> log_ =
      std::make_shared<::platform::logging::MemorySink>();
  std::shared_ptr<::tarvos::platform::logging::Logger> previous_logger_;
};

}  // namespace tarvos::pos::app::storage::testing
