// The error of a failed system call on a socket path, with errno's text.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/errors/error.h"

namespace platform::localsocket {

inline Error Errno(std::string_view what, std::string_view path) {
  return Error("localsocket: " + std::string(what) + " " + std::string(path) + ": " + std::strerror(errno));
}

}  // namespace platform::localsocket
