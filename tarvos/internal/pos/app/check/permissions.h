// The permissions the check service's operations ask of an operator.
#pragma once

#include <string_view>

namespace tarvos::pos::app::check {

inline constexpr std::string_view kCheckViewPermission = "pos.check.view";
inline constexpr std::string_view kCheckReprintPermission = "pos.check.reprint";

}  // namespace tarvos::pos::app::check
