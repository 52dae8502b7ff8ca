/*
 * Carries an agent code inside a platform Error as typed detail and reads it back from there, so
 * callers compare codes without parsing the error text.
 */
#include "tarvos/internal/pos/app/print/adapterhost/adapter_error.h"

#include <memory>

#include "platform/text/cut.h"

namespace tarvos::pos::app::print::adapterhost {

::platform::Error NewAdapterError(std::string_view code) {
  std::string text = code.empty() ? std::string(kCodeUnknown) : std::string(code);
  // The detail keeps the code as given: for an empty code the text reads "unknown", yet
  // AdapterCode returns an empty string.
  return ::platform::Error(text).WithDetail(std::make_shared<AdapterError>(std::string(code)));
}

std::optional<std::string> AdapterCode(const ::platform::Error& err) {
  const auto* detail = err.As<AdapterError>();
  if (detail == nullptr) return std::nullopt;
  return detail->code;
}

std::string AgentText(std::string_view text) {
  return std::string(::platform::text::CutUTF8(text, kAgentTextLimit));
}

bool IsAdapterError(const ::platform::Error& err, std::string_view code) {
  auto got = AdapterCode(err);
  return got && *got == code;
}

}  // namespace tarvos::pos::app::print::adapterhost
