// Starting velmira with the desktop session: one autostart entry whose command
// is the quoted path of the running executable. The rules are written against
// three injected operations on the entry's command text (read, write, delete)
// and the executable's path, so they run without a desktop; the XDG entry file
// (xdg_entry.h) supplies the real ones. Safe from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace velmira::autostart {

struct AutostartDeps {
  std::function<platform::Result<std::string>()> executable;
  // The entry's command; an error that Is(platform::kNotExist) when there is none.
  std::function<platform::Result<std::string>()> read;
  // Replaces the entry's command.
  std::function<platform::Status(std::string_view command)> write;
  // Removes the entry; kNotExist when there is none.
  std::function<platform::Status()> remove;
};

// Whether the entry exists and names this executable.
platform::Result<bool> AutostartEnabled(const AutostartDeps& deps);
// Writes the quoted path and reads it back.
platform::Status EnsureAutostartEnabled(const AutostartDeps& deps);
// Removes the entry whatever it names; a missing one counts as done.
platform::Status DisableAutostart(const AutostartDeps& deps);

// The same three on the XDG autostart entry of this user and this executable.
platform::Result<bool> AutostartEnabled();
platform::Status EnableAutostart();
platform::Status DisableAutostart();

// Trimmed of blanks, then of every surrounding double quote, cleaned lexically
// ("//", ".", ".." resolved) and compared exactly, letter case included; an
// empty side never matches. A command with arguments is not this executable.
bool SameExecutablePath(std::string_view a, std::string_view b);

// "\"" + path + "\""; a path holding a double quote is refused.
platform::Result<std::string> QuoteRunPath(std::string_view path);

}  // namespace velmira::autostart
