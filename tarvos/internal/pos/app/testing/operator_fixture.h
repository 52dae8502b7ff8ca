// Test fixture for the operator-facing list services: the repository fixture
// with staff who hold chosen permissions and an active session each, the
// command meta of their requests from one till, and the audit lines the
// services log. Test code only; not a library of its own.
#pragma once

#include <nlohmann/json.hpp>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock/fake_clock.h"
#include "platform/idgen/uuid_generator.h"
#include "tarvos/internal/platform/logging/logger.h"
#include "platform/logging/memory_sink.h"
#include "tarvos/internal/pos/app/shared/command_meta.h"
#include "tarvos/internal/pos/infra/sqlite/testing/repository_fixture.h"
#include "tarvos/internal/pos/app/testing/session_meta.h"

namespace tarvos::pos::app::testing {

// One employee of restaurant "R1" with a role of their own.
struct StaffMember {
  std::string id;         // the session is "s-" + id
  std::string role_id;
  std::string permissions_json;
};

class OperatorFixture : public ::tarvos::pos::infra::sqlite::testing::RepositoryFixture {
 protected:
  static constexpr const char* kT = "'2026-01-01T00:00:00Z'";

  void SetUp() override {
    RepositoryFixture::SetUp();
    if (HasFatalFailure()) return;
    sink_ = std::make_shared<::platform::logging::MemorySink>();
    previous_ = ::tarvos::platform::logging::Default();
    ::tarvos::platform::logging::SetDefault(
        ::tarvos::platform::logging::NewConsoleLogger(sink_, ::tarvos::platform::logging::Level::kTrace));
  }
  void TearDown() override {
    if (previous_) ::tarvos::platform::logging::SetDefault(previous_);
  }

  // Roles, employees and an active session on "pos-1" for each member.
  void SeedStaff(const std::vector<StaffMember>& staff) {
    const std::string t = kT;
    for (const auto& s : staff) {
      std::string name = s.id;
      if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
      std::string role = s.role_id;
      if (!role.empty()) role[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(role[0])));
      Exec("INSERT INTO roles (id, name, permissions_json, active, created_at, updated_at) VALUES ('" + s.role_id +
           "', '" + role + "', '" + s.permissions_json + "', 1, " + t + ", " + t + ")");
      Exec("INSERT INTO employees (id, restaurant_id, role_id, name, pin_hash, active, created_at, updated_at) "
           "VALUES ('" + s.id + "', 'R1', '" + s.role_id + "', '" + name + "', '', 1, " + t + ", " + t + ")");
      Exec("INSERT INTO auth_sessions (id, restaurant_id, device_id, node_device_id, client_device_id, employee_id, "
           "status, started_at, last_seen_at, created_at, updated_at) VALUES ('s-" + s.id + "', 'R1', 'N1', 'N1', "
           "'pos-1', '" + s.id + "', 'active', " + t + ", " + t + ", " + t + ", " + t + ")");
    }
  }

  // A request of the member's session from the till "pos-1" on node "N1".
  static shared::CommandMeta Meta(const std::string& employee) { return SessionMeta(employee); }

  // The last log line with this message, or null.
  nlohmann::json Line(const std::string& msg) const {
    nlohmann::json found;
    for (const auto& raw : sink_->Lines()) {
      auto line = nlohmann::json::parse(raw);
      if (line["msg"] == msg) found = line;
    }
    return found;
  }

  ::platform::clock::FakeClock clock_;
  ::platform::idgen::UUIDGenerator ids_;
  std::shared_ptr<::platform::logging::MemorySink> sink_;
  std::shared_ptr<::tarvos::platform::logging::Logger> previous_;
};

}  // namespace tarvos::pos::app::testing
