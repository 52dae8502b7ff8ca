// corvane's name for the shared id generator (platform/idgen).
#pragma once

#include "platform/idgen/uuid_generator.h"

namespace tarvos::platform {
namespace idgen = ::platform::idgen;
}  // namespace tarvos::platform
