// Text helpers of the database code.
#pragma once

#include "platform/text/text.h"

namespace tarvos::platform::sqlite {

using ::platform::text::TrimSpace;

}  // namespace tarvos::platform::sqlite
