// What every repository port header shares. The port is the only way services
// reach stored data; it is split by area so each service sees only what it
// uses, and the store implements every area with one type. Conventions: the
// context comes first and carries the open transaction; a single read that
// finds nothing fails with ErrNotFound itself; lists come back empty, not as
// failures; times passed as text are already in the stored form.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/errors/error.h"

namespace tarvos::pos::ports {

using ::platform::Context;
using ::platform::Result;
using ::platform::Status;

}  // namespace tarvos::pos::ports
