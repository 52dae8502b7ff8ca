// The settings an executable of velmira is built with (build_settings.cpp,
// compiled once per executable with its CMake values).
#pragma once

#include "velmira/update/self_update.h"

namespace velmira::cmd::velmira {

update::UpdateBuild BuildSettings();

}  // namespace velmira::cmd::velmira
