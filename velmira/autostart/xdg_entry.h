// The XDG autostart entry "$XDG_CONFIG_HOME/autostart/velmira.desktop"
// ($HOME/.config when that is unset or not absolute) as the three operations
// of AutostartDeps: read returns the entry's Exec command with the desktop
// file's escapes undone, write replaces the whole entry atomically, delete
// unlinks it. An entry marked Hidden=true counts as absent, as session
// managers treat it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/config/source.h"
#include "platform/errors/error.h"
#include "velmira/autostart/autostart.h"

namespace velmira::autostart {

platform::Result<std::string> AutostartEntryPath(const platform::config::Environment& env);

// The Exec command of an entry's "[Desktop Entry]" group, unescaped; an error
// when the group or the key is missing, kNotExist when the entry is hidden.
platform::Result<std::string> ParseEntryCommand(std::string_view entry);
// A whole entry running command (quoted parts escaped, "%" doubled).
std::string FormatEntry(std::string_view command);

AutostartDeps XdgAutostartDeps(platform::config::Environment env,
                               std::function<platform::Result<std::string>()> executable);

}  // namespace velmira::autostart
