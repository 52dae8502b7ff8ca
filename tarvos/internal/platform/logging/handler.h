// Log handlers: each turns a record into one line on its sink, serialising its
// own writes. The JSON handler is the console form, the text handler the file
// form (blank texts and empty values left out); the tee hands a record to
// several handlers in order. Handlers are shared by every thread that logs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/errors/error.h"
#include "tarvos/internal/platform/logging/attr.h"
#include "tarvos/internal/platform/logging/format.h"
#include "tarvos/internal/platform/logging/level.h"
#include "platform/logging/sink.h"

namespace tarvos::platform::logging {

struct Record {
  TimePoint time;
  Level level = Level::kInfo;
  std::string message;
  std::vector<Attr> attrs;
};

class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool Enabled(Level level) const = 0;
  // Writes one record; the caller has checked Enabled.
  virtual ::platform::Status Handle(const Record& record) = 0;
};

// {"time":"...","level":"INFO","msg":"...",<attrs>} per line; enabled from min.
// Writes each enabled record as one line made by format; the sink serialises
// the writes (every Sink is safe to call from several threads).
std::shared_ptr<Handler> NewLineHandler(std::shared_ptr<::platform::logging::Sink> sink, Level min,
                                        void (*format)(const Record&, std::string& line));
std::shared_ptr<Handler> NewJSONHandler(std::shared_ptr<::platform::logging::Sink> sink, Level min);
// time=... level=INFO msg=... key=value per line; enabled from min.
std::shared_ptr<Handler> NewTextHandler(std::shared_ptr<::platform::logging::Sink> sink, Level min);
// Enabled when any member is; each enabled member gets the record in order,
// and the members' failures come back joined by newlines.
std::shared_ptr<Handler> NewTeeHandler(std::vector<std::shared_ptr<Handler>> members);

// What a request's line takes, reserved up front.
inline constexpr size_t kLineReserve = 512;

// The lines alone, each with its '\n'; the Into forms replace line's text
// and keep its room.
std::string FormatJSONLine(const Record& record);
std::string FormatTextLine(const Record& record);
void FormatJSONLineInto(const Record& record, std::string& line);
void FormatTextLineInto(const Record& record, std::string& line);

}  // namespace tarvos::platform::logging
