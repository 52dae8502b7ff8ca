// The short number a guest sees on a printed precheck. Pure.
#pragma once

#include <string>
#include <string_view>

namespace tarvos::pos::domain::precheck {

// The last 8 hexadecimal digits of the trimmed id, hyphens skipped (all of
// them when there are fewer). Ids are version-7 UUIDs whose leading digits
// are the creation time, so bills issued close together would share a
// number taken from the front; the tail is random.
std::string PrecheckNumber(std::string_view precheck_id);

}  // namespace tarvos::pos::domain::precheck
