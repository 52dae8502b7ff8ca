// corvane's name for the shared test sink (platform/logging).
#pragma once

#include "platform/logging/memory_sink.h"
#include "tarvos/internal/platform/logging/sink.h"

namespace tarvos::platform::logging {

using ::platform::logging::MemorySink;

}  // namespace tarvos::platform::logging
