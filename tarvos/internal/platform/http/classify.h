// The one place where an error becomes an HTTP answer: status, stable error
// code and message key, from the wrapped sentinel and a few phrases of the
// text (compared without regard to case). The audit lines use it too, so a log
// line and the answer a terminal got always agree. Pure.
#pragma once

#include <string>

#include "platform/errors/error.h"

namespace tarvos::platform::http {

struct Classification {
  int status = 500;
  std::string code;
  std::string message_key;
  std::string details;         // always empty: the text stays in the log
  std::string correlation_id;  // always empty
};

Classification ClassifyError(const ::platform::Error& err);

}  // namespace tarvos::platform::http
