// The printer agent. The device layer for USB printers and print queues is
// not part of this build yet: device requests are answered "unknown" and
// discovery lists nothing, while the link, the store and idempotent sends
// work as they will with it.
#include "quillon/cmd/quillon/run.h"

int main() { return quillon::cmd::quillon::Main(nullptr); }
