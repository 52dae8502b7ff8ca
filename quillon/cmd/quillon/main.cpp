// The printer agent: USB printers from sysfs, their print queues through the
// print system's tools, raw writes to their device nodes.
#include "quillon/cmd/quillon/run.h"

int main() { return quillon::cmd::quillon::Main(quillon::cmd::quillon::LinuxDevices); }
