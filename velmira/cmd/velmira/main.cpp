// velmira: the full-monitor web display of a kitchen or customer screen.
#include <unistd.h>

#include "velmira/cmd/velmira/run.h"
#include "velmira/logging/panic.h"

int main(int argc, char** argv) {
  velmira::logging::InstallCrashTrace();
  velmira::cmd::velmira::Options options;
  options.argv.assign(argv, argv + argc);
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) options.environment.emplace_back(*e);
  return velmira::cmd::velmira::Run(options);
}
