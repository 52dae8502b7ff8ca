// corvane's version: the built-in one unless the environment overrides it.
// Safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvos::platform::version {

inline constexpr std::string_view kDefaultVersion = "0.1.26";

// Looks an environment variable up; nullopt when unset.
using Lookup = std::function<std::optional<std::string>(const std::string& name)>;

// The variable's value, trimmed, when not blank; else kDefaultVersion.
std::string Resolve(std::string_view env_var);
std::string Resolve(std::string_view env_var, const Lookup& lookup);

}  // namespace tarvos::platform::version
