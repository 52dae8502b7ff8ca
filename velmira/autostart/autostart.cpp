/*
 * Decides whether the session's autostart entry starts this executable, and writes or removes that
 * entry. The rules reach the entry only through the functions in AutostartDeps; the overloads
 * without arguments take these from the XDG entry. Enabling ends with the same check that
 * AutostartEnabled makes, so a write counts only once it reads back as this executable.
 */
#include "velmira/autostart/autostart.h"

#include <filesystem>

#include "platform/text/text.h"
#include "velmira/autostart/xdg_entry.h"
#include "velmira/host/host.h"

namespace velmira::autostart {
namespace {

// Quotes go from the ends only: "/opt/v" --kiosk loses its first quote, keeps the rest and so does
// not match /opt/v. The path is normalised as text, so symbolic links are not followed.
std::string Clean(std::string_view text) {
  text = platform::text::TrimSpace(text);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  if (text.empty()) return {};
  // Linux paths differ by letter case: /opt/Velmira is another program.
  return std::filesystem::path(text).lexically_normal().string();
}

AutostartDeps Default() {
  return XdgAutostartDeps(platform::config::ProcessEnvironment(), [] { return host::ExecutablePath(); });
}

}  // namespace

bool SameExecutablePath(std::string_view a, std::string_view b) {
  std::string left = Clean(a), right = Clean(b);
  // Without the empty tests, two blank texts would count as the same program.
  return !left.empty() && !right.empty() && left == right;
}

platform::Result<std::string> QuoteRunPath(std::string_view path) {
  if (path.find('"') != std::string_view::npos) {
    return platform::Fail("executable path contains an unsupported quote: " + std::string(path));
  }
  return "\"" + std::string(path) + "\"";
}

platform::Result<bool> AutostartEnabled(const AutostartDeps& deps) {
  auto exe = deps.executable();
  if (!exe) return std::unexpected(exe.error());
  auto command = deps.read();
  if (!command) {
    // A missing entry means off. Other errors are passed on, so an unreadable entry is not
    // mistaken for a disabled one.
    if (command.error().Is(platform::kNotExist)) return false;
    return std::unexpected(command.error());
  }
  return SameExecutablePath(*exe, *command);
}

platform::Status EnsureAutostartEnabled(const AutostartDeps& deps) {
  auto exe = deps.executable();
  if (!exe) return std::unexpected(exe.error());
  // Quoting comes before the write, so a refused path leaves the present entry as it was.
  auto quoted = QuoteRunPath(*exe);
  if (!quoted) return std::unexpected(quoted.error());
  if (auto st = deps.write(*quoted); !st) {
    return platform::Fail(platform::Error::Wrap(st.error(), "write autostart Run value failed: "));
  }
  auto enabled = AutostartEnabled(deps);
  if (!enabled) return std::unexpected(enabled.error());
  if (!*enabled) return platform::Fail("autostart Run value was written but verification failed");
  return {};
}

platform::Status DisableAutostart(const AutostartDeps& deps) {
  auto st = deps.remove();
  if (st || st.error().Is(platform::kNotExist)) return {};
  return platform::Fail(platform::Error::Wrap(st.error(), "delete autostart Run value failed: "));
}

platform::Result<bool> AutostartEnabled() { return AutostartEnabled(Default()); }
platform::Status EnableAutostart() { return EnsureAutostartEnabled(Default()); }
platform::Status DisableAutostart() { return DisableAutostart(Default()); }

}  // namespace velmira::autostart
