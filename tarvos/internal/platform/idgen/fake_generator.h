// corvane's name for the shared id generator (platform/idgen).
#pragma once

#include "platform/idgen/fake_generator.h"

namespace tarvos::platform {
namespace idgen = ::platform::idgen;
}  // namespace tarvos::platform
