// corvane's name for the shared clock (platform/clock).
#pragma once

#include "platform/clock/clock.h"

namespace tarvos::platform {
namespace clock = ::platform::clock;
}  // namespace tarvos::platform
