// corvane's loggers write through the shared sinks of platform/logging; the
// names are brought in here so the handlers keep their short spelling.
#pragma once

#include "platform/logging/sink.h"

namespace tarvos::platform::logging {

using ::platform::logging::FdSink;
using ::platform::logging::FileSink;
using ::platform::logging::OpenFileSink;
using ::platform::logging::Sink;
using ::platform::logging::StderrSink;
using ::platform::logging::StdoutSink;

}  // namespace tarvos::platform::logging
