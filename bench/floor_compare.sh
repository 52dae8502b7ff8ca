#!/usr/bin/env bash
# Order create, line add and "/health" of the built corvane against the
# shared floor server, both loaded by the floor's own scripts (load.sh and
# load.lua, called where they lie) and interleaved: floor, corvane, floor,
# corvane. Every pass starts its server afresh: load.sh the floor on a new
# database, this script corvane on a new copy of the example café
# (build/bench/floor_cafe). Prints each pass's machine-readable line, then
# corvane ÷ floor for requests per second and for p99 per route and
# connection count, per pass and as the range over the passes.
#
#   bench/floor_compare.sh                  # 2 passes of 10 s runs
#   DURATION=2 bench/floor_compare.sh       # a short form
#
# Environment: FLOOR_DIR (default ../shared/floor beside the checkout),
# BUILD_DIR (default build), PASSES (2), DURATION (10), CONNS ("8 64"),
# WARMUP (2), ORDERS_PER_SECOND_MAX (10000: the creates per second each
# corvane run has tables for; beyond them its orders fail and the run says
# so), CORVANE_LOG_LEVEL (corvane's own default when unset), and
# SERVER_CPUS with LOAD_CPUS (taskset lists, e.g. 2-4 and 5-7): the servers
# on the one, wrk on the other, so neither server competes with wrk's
# thread per connection for its cores; unset, everything runs where this
# script runs. The floor's build.sh installs wrk and what the floor needs
# when they are missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
FLOOR_DIR=${FLOOR_DIR:-$root/../shared/floor}
[ -d "$FLOOR_DIR" ] || { echo "floor_compare: no floor at $FLOOR_DIR (set FLOOR_DIR)" >&2; exit 2; }
FLOOR_DIR=$(cd "$FLOOR_DIR" && pwd)
BUILD_DIR=${BUILD_DIR:-$root/build}
PASSES=${PASSES:-2}
export DURATION=${DURATION:-10} CONNS=${CONNS:-"8 64"} WARMUP=${WARMUP:-2}
ORDERS_PER_SECOND_MAX=${ORDERS_PER_SECOND_MAX:-10000}
ROUTES="health orders lines"
LINES_PER_ORDER=20
export ROUTES LOAD_LINES_PER_ORDER=$LINES_PER_ORDER
corvane_bin=$BUILD_DIR/bin/corvane
cafe_bin=$BUILD_DIR/bench/floor_cafe
for f in "$FLOOR_DIR/load.sh" "$FLOOR_DIR/build.sh" "$corvane_bin" "$cafe_bin"; do
  [ -x "$f" ] || { echo "floor_compare: $f is missing (scripts/build builds corvane and floor_cafe)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/floor-compare.XXXXXX)
corvane_pid=
stop_corvane() {
  [ -n "$corvane_pid" ] || return 0
  kill -TERM "$corvane_pid" 2>/dev/null || true
  wait "$corvane_pid" 2>/dev/null || true
  corvane_pid=
}
trap 'stop_corvane; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# The floor's binary and wrk, before anything is timed.
"$FLOOR_DIR/build.sh" >/dev/null

# load.sh starts the floor and wrk itself: it runs on the servers' cores,
# and a wrk of our own on PATH moves wrk to the load's.
on_servers=()
if [ -n "${SERVER_CPUS:-}${LOAD_CPUS:-}" ]; then
  [ -n "${SERVER_CPUS:-}" ] && [ -n "${LOAD_CPUS:-}" ] || { echo "floor_compare: set both SERVER_CPUS and LOAD_CPUS" >&2; exit 2; }
  real_wrk=$(command -v wrk)
  mkdir -p "$work/bin"
  printf '#!/bin/sh\nexec taskset -c %s %s "$@"\n' "$LOAD_CPUS" "$real_wrk" >"$work/bin/wrk"
  chmod +x "$work/bin/wrk"
  export PATH="$work/bin:$PATH"
  on_servers=(taskset -c "$SERVER_CPUS")
fi

# The tables each corvane run needs, in load.sh's order of runs: the warm-up
# (orders at 8 connections), then every route at every connection count.
plan=()
per_thread() { echo $(( ($1 + $2 - 1) / $2 + 2 )); }
seq=0
if [ "$WARMUP" -gt 0 ]; then
  seq=1
  plan+=("1:8:$(per_thread $((ORDERS_PER_SECOND_MAX * WARMUP)) 8)")
fi
for c in $CONNS; do
  for r in $ROUTES; do
    seq=$((seq + 1))
    case $r in
      orders) plan+=("$seq:$c:$(per_thread $((ORDERS_PER_SECOND_MAX * DURATION)) "$c")") ;;
      lines) plan+=("$seq:$c:$(per_thread $((ORDERS_PER_SECOND_MAX * DURATION / LINES_PER_ORDER)) "$c")") ;;
    esac
  done
done

# Starts corvane on a fresh café in $work/cafe-$1; sets the load's variables.
start_corvane() {
  local dir=$work/cafe-$1
  local ids
  ids=$("$cafe_bin" "$dir" "${plan[@]}") || { echo "floor_compare: floor_cafe failed" >&2; exit 1; }
  local DB KEY PORT SESSION EMPLOYEE NODE CLIENT REST SHIFT ITEM TABLES
  eval "$ids"
  # In its folder: corvane's other files default to paths below its working directory.
  (cd "$dir" && exec env -i PATH="$PATH" HOME="$dir" POS_HTTP_ADDR="127.0.0.1:$PORT" POS_SQLITE_PATH="$DB" \
    POS_SECRET_KEY_FILE="$KEY" POS_SQLITE_MIGRATIONS_DIR="$root/migrations/sqlite" POS_QUILLON_ADAPTER_ENABLED=false \
    ${CORVANE_LOG_LEVEL:+POS_LOG_LEVEL="$CORVANE_LOG_LEVEL"} "${on_servers[@]}" "$corvane_bin" >"$dir/corvane.out" 2>&1) &
  corvane_pid=$!
  local i
  for i in $(seq 1 300); do
    curl -sf -o /dev/null --max-time 1 "http://127.0.0.1:$PORT/health" && break
    kill -0 "$corvane_pid" 2>/dev/null || { tail -n 20 "$dir/corvane.out" >&2; exit 1; }
    sleep 0.1
  done
  export TARGET_URL="http://127.0.0.1:$PORT" TARGET_PID=$corvane_pid LOAD_PREFIX=/api/v1
  export LOAD_SESSION_ID=$SESSION LOAD_EMPLOYEE_ID=$EMPLOYEE LOAD_NODE_DEVICE_ID=$NODE LOAD_CLIENT_DEVICE_ID=$CLIENT
  export LOAD_ORDER_BODY='{"restaurant_id":"'$REST'","shift_id":"'$SHIFT'","table_id":"t-{{run}}-{{thread}}-{{n}}","table_name":"","guest_count":2}'
  export LOAD_LINE_BODY='{"menu_item_id":"'$ITEM'","quantity":1,"selected_modifiers":[]}'
  echo "floor_compare: corvane pid $corvane_pid on port $PORT, $TABLES tables"
}

# One load.sh run; its last line goes to $work/line-$label-$pass.
run_load() {
  local label=$1 pass=$2 out=$work/load-$1-$2.txt
  local rc=0
  LABEL=$label "${on_servers[@]}" "$FLOOR_DIR/load.sh" >"$out" 2>&1 || rc=$?
  tail -n 1 "$out" >"$work/line-$label-$pass"
  if [ $rc != 0 ]; then
    echo "floor_compare: load.sh for $label (pass $pass) exited $rc:" >&2
    grep -v '^RESULT' "$out" | tail -n 25 >&2
    exit 1
  fi
  cat "$work/line-$label-$pass"
}

echo "floor_compare: $(date -u +%FT%TZ) nproc=$(nproc) loadavg=$(cut -d' ' -f1-3 /proc/loadavg) duration=${DURATION}s" \
  "conns=\"$CONNS\" passes=$PASSES servers on ${SERVER_CPUS:-any} load on ${LOAD_CPUS:-any} corvane log ${CORVANE_LOG_LEVEL:-default}"
for pass in $(seq 1 "$PASSES"); do
  (unset TARGET_URL TARGET_PID LOAD_PREFIX LOAD_SESSION_ID LOAD_EMPLOYEE_ID LOAD_NODE_DEVICE_ID LOAD_CLIENT_DEVICE_ID \
     LOAD_ORDER_BODY LOAD_LINE_BODY; run_load floor "$pass")
  start_corvane "$pass"
  run_load corvane "$pass"
  stop_corvane
  unset TARGET_URL TARGET_PID
done

# A field of a load.sh last line: the unsuffixed figures are at the largest
# connection count, the others carry "c<N>_".
last_c=$(tr ' ' '\n' <<<"$CONNS" | grep . | sort -n | tail -n 1)
value() { # file route conns figure(rps|p99_ms)
  local key="$2_$4"
  [ "$3" = "$last_c" ] || key="c$3_$key"
  sed -n "s/.* $key=\([^ ]*\).*/\1/p" "$1"
}
echo
printf '%-8s %5s %5s %10s %10s %8s %11s %11s %8s\n' route conns pass floor_rps corvane_rps ratio floor_p99ms corv_p99ms p99_ratio
for r in orders lines health; do
  for c in $CONNS; do
    ratios=()
    for pass in $(seq 1 "$PASSES"); do
      f_rps=$(value "$work/line-floor-$pass" $r "$c" rps)
      c_rps=$(value "$work/line-corvane-$pass" $r "$c" rps)
      f_p99=$(value "$work/line-floor-$pass" $r "$c" p99_ms)
      c_p99=$(value "$work/line-corvane-$pass" $r "$c" p99_ms)
      ratio=$(awk -v a="$c_rps" -v b="$f_rps" 'BEGIN{if (b > 0) printf "%.2f", a/b; else print "NA"}')
      p99_ratio=$(awk -v a="$c_p99" -v b="$f_p99" 'BEGIN{if (b > 0) printf "%.2f", a/b; else print "NA"}')
      ratios+=("$ratio")
      printf '%-8s %5s %5s %10s %10s %8s %11s %11s %8s\n' $r "$c" "$pass" "$f_rps" "$c_rps" "$ratio" "$f_p99" "$c_p99" "$p99_ratio"
    done
    range=$(printf '%s\n' "${ratios[@]}" | sort -n | sed -n '1p;$p' | paste -sd- -)
    echo "floor_compare: $r at $c connections, corvane / floor rps: $range"
  done
done
