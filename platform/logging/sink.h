// Where formatted log lines go, for every program's logger. A Sink receives
// one whole line (with its '\n') per call and must be safe to call from several
// threads; the fd sinks serialise their writes so lines never interleave.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace platform::logging {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual platform::Status Write(std::string_view line) = 0;
  // Hands every line written so far on before it returns (a sink that
  // writes each line at once has nothing to do).
  virtual platform::Status Flush() { return {}; }
};

// The process's standard output and standard error (shared, never closed).
std::shared_ptr<Sink> StdoutSink();
std::shared_ptr<Sink> StderrSink();

// Writes to fd with write(2) until the whole line is out; a failure comes back
// as "write log output: <reason>". Closes fd on destruction when asked.
std::shared_ptr<Sink> FdSink(int fd, bool close_on_destroy);

// A log file that can be closed while loggers still hold it: later writes fail
// with "write <path>: file already closed" instead of reaching whatever file
// reuses the descriptor.
class FileSink : public Sink {
 public:
  // Closes the file; a second call fails with "close <path>: file already closed".
  virtual platform::Status Close() = 0;
};

// Opens path for appending, write-only, created with mode (0600 unless told)
// when missing. Failure: "open <path>: <reason>".
platform::Result<std::shared_ptr<FileSink>> OpenFileSink(const std::string& path, unsigned mode = 0600);

}  // namespace platform::logging
