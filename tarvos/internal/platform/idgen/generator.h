// corvane's name for the shared id generator (platform/idgen).
#pragma once

#include "platform/idgen/generator.h"

namespace tarvos::platform {
namespace idgen = ::platform::idgen;
}  // namespace tarvos::platform
