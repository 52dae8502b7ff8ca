// Version resolution from the process environment.
#include "tarvos/internal/platform/version/version.h"

#include <cstdlib>

namespace tarvos::platform::version {

std::string Resolve(std::string_view env_var) {
  return Resolve(env_var, [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    // A std::string built from a null pointer is undefined behaviour, so an unset variable has to
    // become nullopt before the copy.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

std::string Resolve(std::string_view env_var, const Lookup& lookup) {
  constexpr std::string_view kBlanks = " \t\n\v\f\r";
  std::optional<std::string> value = lookup(std::string(env_var));
  if (value) {
    size_t begin = value->find_first_not_of(kBlanks);
    // npos means empty or all blanks, which falls through to the default just like unset. For "
    // 1.2.3-rc1\n" begin is 2 and end is 10, so 9 characters are kept.
    if (begin != std::string::npos) {
      size_t end = value->find_last_not_of(kBlanks);
      return value->substr(begin, end - begin + 1);
    }
  }
  return std::string(kDefaultVersion);
}

}  // namespace tarvos::platform::version
