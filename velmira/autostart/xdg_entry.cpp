/*
 * Stores velmira's autostart setting in one desktop file and reads it back. FormatEntry applies
 * Exec's quoting rules first and the general string escapes second; ParseEntryCommand undoes the
 * two layers in the reverse order. XdgAutostartDeps wraps this in callbacks that share nothing but
 * copies of the environment, and read, write and remove each work out the path anew. An absent
 * file and a hidden entry both come back as kNotExist, so a caller can tell them from other
 * failures.
 */
#include "velmira/autostart/xdg_entry.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/text/text.h"
#include "velmira/host/host.h"

namespace velmira::autostart {
namespace {

namespace fs = std::filesystem;
using platform::text::TrimSpace;

// The desktop file's string escapes: \s \n \t \r \\.
std::string UnescapeValue(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    char c = v[++i];
    switch (c) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      // An unknown escape keeps its backslash, so \q stays \q.
      default: out += '\\', out += c;
    }
  }
  return out;
}

std::string EscapeValue(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      // A leading space must be escaped because ParseEntryCommand trims the blanks after '='.
      // Inner spaces stay as they are: " a b" becomes "\sa b".
      case ' ': out += i == 0 ? "\\s" : " "; break;
      default: out += c;
    }
  }
  return out;
}

bool ExecReserved(char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; }

// Exec's own rules: "%%" is "%", and inside double quotes a backslash
// protects the next reserved character. The quotes themselves stay.
std::string DecodeExec(std::string_view v) {
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c == '%' && i + 1 < v.size() && v[i + 1] == '%') {
      out += '%';
      ++i;
    } else if (quoted && c == '\\' && i + 1 < v.size() && ExecReserved(v[i + 1])) {
      // Taking the protected character here keeps an escaped quote from toggling quoted.
      out += v[++i];
    } else {
      if (c == '"') quoted = !quoted;
      out += c;
    }
  }
  return out;
}

// Tracks quotes the way DecodeExec does: "/opt/a$b" 50% becomes "/opt/a\$b" 50%%, and EscapeValue
// later doubles that backslash. Quotes in command are delimiters and pass through unescaped, so
// any quoting a path needs must already be there.
std::string EncodeExec(std::string_view command) {
  std::string out;
  bool quoted = false;
  for (char c : command) {
    if (c == '"') {
      quoted = !quoted;
      out += c;
    } else if (c == '%') {
      out += "%%";
    } else if (quoted && ExecReserved(c)) {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

platform::Status Missing(const std::string& path) {
  return platform::Fail(platform::Error::Wrap(platform::kNotExist, path + ": "));
}

}  // namespace

platform::Result<std::string> AutostartEntryPath(const platform::config::Environment& env) {
  std::string base = env("XDG_CONFIG_HOME").value_or("");
  // A relative XDG_CONFIG_HOME is ignored like an empty one. With HOME=/home/u the path becomes
  // /home/u/.config/autostart/velmira.desktop.
  if (base.empty() || !fs::path(base).is_absolute()) {
    std::string home = env("HOME").value_or("");
    if (home.empty()) return platform::Fail("locate autostart entry: neither XDG_CONFIG_HOME nor HOME is set");
    base = (fs::path(home) / ".config").string();
  }
  return (fs::path(base) / "autostart" / "velmira.desktop").string();
}

platform::Result<std::string> ParseEntryCommand(std::string_view entry) {
  std::istringstream in{std::string(entry)};
  bool in_group = false, seen_group = false, hidden = false;
  std::optional<std::string> exec;
  for (std::string raw; std::getline(in, raw);) {
    std::string_view line = TrimSpace(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other group header ends the section, so an Exec key in another group is not picked up.
      in_group = line == "[Desktop Entry]";
      seen_group = seen_group || in_group;
      continue;
    }
    if (!in_group) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = TrimSpace(line.substr(0, eq));
    std::string_view value = TrimSpace(line.substr(eq + 1));
    // The first Exec wins, whereas the last Hidden counts. String escapes go first: inside quotes
    // the file's \\$ becomes \$, which DecodeExec then turns into $.
    if (key == "Exec" && !exec) exec = DecodeExec(UnescapeValue(value));
    if (key == "Hidden") hidden = value == "true";
  }
  if (!seen_group) return platform::Fail("autostart entry has no [Desktop Entry] group");
  // Tested before the missing Exec, so a hidden entry without a command still counts as absent.
  if (hidden) return platform::Fail(platform::Error::Wrap(platform::kNotExist, "autostart entry is hidden: "));
  if (!exec) return platform::Fail("autostart entry has no Exec key");
  return *exec;
}

std::string FormatEntry(std::string_view command) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Velmira\n"
         "Comment=Full-monitor web display\n"
         "Exec=" +
         EscapeValue(EncodeExec(command)) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

AutostartDeps XdgAutostartDeps(platform::config::Environment env,
                               std::function<platform::Result<std::string>()> executable) {
  AutostartDeps deps;
  deps.executable = std::move(executable);
  // The callbacks hold env by value because they outlive this call.
  deps.read = [env]() -> platform::Result<std::string> {
    auto path = AutostartEntryPath(env);
    if (!path) return std::unexpected(path.error());
    std::ifstream in(*path, std::ios::binary);
    if (!in) {
      if (errno == ENOENT) return std::unexpected(Missing(*path).error());
      return platform::Fail("read " + *path + ": " + host::ErrnoText(errno));
    }
    std::stringstream text;
    text << in.rdbuf();
    auto command = ParseEntryCommand(text.str());
    if (!command) return platform::Fail(platform::Error::Wrap(command.error(), *path + ": "));
    return command;
  };
  deps.write = [env](std::string_view command) -> platform::Status {
    auto path = AutostartEntryPath(env);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    // Creates missing parents too; a directory that already exists is no error.
    fs::create_directories(fs::path(*path).parent_path(), ec);
    if (ec) return platform::Fail("create " + fs::path(*path).parent_path().string() + ": " + host::ErrnoText(ec.value()));
    // The new text has no Hidden line, so a write also brings a hidden entry back.
    return host::WriteFileAtomically(*path, FormatEntry(command), 0644);
  };
  deps.remove = [env]() -> platform::Status {
    auto path = AutostartEntryPath(env);
    if (!path) return std::unexpected(path.error());
    if (::unlink(path->c_str()) == 0) return {};
    if (errno == ENOENT) return Missing(*path);
    return platform::Fail("remove " + *path + ": " + host::ErrnoText(errno));
  };
  return deps;
}

}  // namespace velmira::autostart
