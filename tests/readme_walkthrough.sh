#!/usr/bin/env bash
# Runs the README's walk-through ("Try it with the example restaurant") as a
# newcomer would: every shell block of that section, in order and as written,
# against a fresh corvane, then checks that the coffee was sold and the day
# closed. Only the address is changed, to a port of the test's own.
# Usage: readme_walkthrough.sh CORVANE_BIN SOURCE_DIR
set -euo pipefail
corvane=$1
src=$2
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The blocks of the section; the one that starts corvane is done here instead.
awk '/^## Try it/{on=1; next} on && /^## /{exit}
     on && /^```sh$/{inblock=1; next} inblock && /^```$/{inblock=0; print "# --"; next}
     inblock{print}' "$src/README.md" | grep -v 'scripts/run' > "$work/walk.sh"
grep -q 'pin-login' "$work/walk.sh" || { echo "walkthrough: no commands found in the README" >&2; exit 1; }

# Port 0: corvane binds a free port itself and names it in its "listening"
# line, so no other test's server can sit on the address we call.
(cd "$work" && exec env POS_SQLITE_MIGRATIONS_DIR="$src/migrations/sqlite" POS_QUILLON_ADAPTER_ENABLED=false \
  POS_HTTP_ADDR=127.0.0.1:0 POS_MASTER_DATA_INGEST_TOKEN=demo-token POS_PRINT_WORKER_ENABLED=false \
  "$corvane" >"$work/corvane.log" 2>&1) &
pid=$!
port=
for _ in $(seq 1 600); do
  port=$(grep -o '"msg":"Corvane Backend listening".*"port":[0-9]*' "$work/corvane.log" 2>/dev/null | grep -o '[0-9]*$' || true)
  [ -n "$port" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then echo "walkthrough: corvane did not start" >&2; tail -n 20 "$work/corvane.log" >&2; exit 1; fi
addr=127.0.0.1:$port
sed -i "s#127\.0\.0\.1:8080#$addr#g" "$work/walk.sh"

cat >>"$work/walk.sh" <<'CHECKS'
# -- what the walk-through must have left behind
pos $api/orders/closed | jq -e 'length == 1 and .[0].total == 250 and .[0].status == "closed"' >/dev/null
pos "$api/kitchen/tickets" | jq -e --arg t "$ticket" 'map(select(.id == $t)) | .[0].status == "served"' >/dev/null
pos $api/cash-shifts/$till/summary | jq -e '.status == "closed" and .expected_cash_amount == 10250 and .check_count == 1' >/dev/null
echo "walkthrough: one coffee sold and the day closed"
CHECKS

cd "$src"
if ! bash -euo pipefail "$work/walk.sh" >"$work/walk.out" 2>&1; then
  echo "walkthrough: a README command failed; its output:" >&2
  cat "$work/walk.out" >&2
  echo "--- corvane's log (last lines)" >&2
  tail -n 20 "$work/corvane.log" >&2
  exit 1
fi
tail -n 1 "$work/walk.out"
