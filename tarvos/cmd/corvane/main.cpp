// corvane: the edge backend of the restaurant point of sale.
#include "platform/signals/signals.h"
#include "tarvos/cmd/corvane/run.h"
#include "tarvos/internal/platform/logging/logger.h"
#include "tarvos/internal/platform/memory/memory.h"

int main(int argc, char** argv) {
  tarvos::platform::memory::GiveBackFreedMemory();
  // With argc at 0, argv[0] is null and must not become a string_view, so a fixed name stands in.
  std::string_view program = argc > 0 ? argv[0] : "corvane";
  // Run calls take_over before its server thread starts and wait afterwards; only wait blocks.
  auto result = tarvos::cmd::corvane::Run(
      program, {.take_over = [] { platform::signals::StopSignal::Install(); },
                .wait = [] { platform::signals::StopSignal::Install().WaitForStop(); }});
  if (!result) {
    tarvos::platform::logging::Default()->Error("corvane backend stopped", {{"error", result.error().Text()}});
    return 1;
  }
  return 0;
}
