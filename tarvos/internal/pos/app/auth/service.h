// PIN login, logout and the session read. Operators identify themselves by PIN
// alone; a login opens a session bound to the node, the terminal and the
// employee, and every operator command names it. The attempt limiters are the
// only state; everything else is in the database.
#pragma once

#include <memory>

#include "platform/clock/clock.h"
#include "platform/idgen/generator.h"
#include "tarvos/internal/platform/tx/tx.h"
#include "tarvos/internal/pos/app/auth/commands.h"
#include "tarvos/internal/pos/app/shared/pin_limiter.h"
#include "tarvos/internal/pos/domain/employee/pin_login_result.h"
#include "tarvos/internal/pos/ports/device.h"
#include "tarvos/internal/pos/ports/outbox.h"
#include "tarvos/internal/pos/ports/staff.h"

namespace tarvos::pos::app::auth {

using ::platform::Context;
using ::platform::Result;
namespace employee = ::tarvos::pos::domain::employee;

// What the service reads and writes.
struct AuthPorts {
  ::tarvos::pos::ports::DeviceRepository& devices;
  ::tarvos::pos::ports::StaffRepository& staff;
  ::tarvos::pos::ports::OutboxRepository& outbox;
  ::tarvos::pos::ports::LocalEventRepository& events;
};

using ::platform::clock::TimePoint;

class Service {
 public:
  Service(AuthPorts repo, ::tarvos::platform::tx::Manager& tx, const ::platform::idgen::Generator& ids,
          const ::platform::clock::Clock& clock);

  Result<employee::PinLoginResult> PinLogin(const Context& ctx, PinLoginCommand command);
  Result<employee::AuthSession> Logout(const Context& ctx, LogoutCommand command);
  Result<employee::PinLoginResult> GetSession(const Context& ctx, std::string_view session_id,
                                              std::string_view node_device_id, std::string_view client_device_id);

 private:
  ::platform::Status KeepClientDevice(const Context& ctx, const std::string& restaurant_id,
                                      const std::string& node_device_id, const std::string& client_device_id,
                                      TimePoint now);

  AuthPorts repo_;
  ::tarvos::platform::tx::Manager& tx_;
  const ::platform::idgen::Generator& ids_;
  const ::platform::clock::Clock& clock_;
  shared::PinAttemptLimiter limiter_;
};

}  // namespace tarvos::pos::app::auth
