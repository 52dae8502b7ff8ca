#!/usr/bin/env bash
# The long form of the crash-safety black-box test: many SIGKILL restarts of
# the built corvane under a write load (100 by default), then the same checks
# of acknowledged commands, integrity and outbox/local-event pairing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
CORVANE_CRASH_KILLS="${1:-100}" exec "$root/build/tests/corvane_blackbox_test" --gtest_filter="CorvaneCrashTest.*"
