#!/usr/bin/env bash
# The services' figures at scale in one table, each against its baseline measured in the same run:
# edit-to-update latency, full scan against `find`, "update" size with history, resident memory
# across rescans, router passes against `mv`.
#   bench/services_bench.sh [BUILD_DIR]      (default build/release; N=1000)
#   BIG=1 adds the 10,000-repository rows (slow); RESCANS (default 100), EDITS (default 5) and
#   RUNS (default 3) set the repetitions.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build/release}"
RUNS="${RUNS:-3}"
EDITS="${EDITS:-5}"
RESCANS="${RESCANS:-100}"
SETTLE="${SETTLE:-6}"  # seconds after a scan before its memory is read
DEBOUNCE=0.2
PY="$(command -v python3 || echo /usr/bin/python3)"

cmake --build "$BUILD" --target scan_bench update_bench varnholt-service router_bench_pass -j2 \
  >/dev/null
SCAN="$BUILD/bench/scan_bench"
CLIENT="$BUILD/bench/update_bench"
SERVICE="$BUILD/watcher/varnholt-service"

WORK="$(mktemp -d /tmp/services-bench-XXXXXX)"
SERVICE_PID=""
stop_service() {
  if [ -n "$SERVICE_PID" ]; then
    kill "$SERVICE_PID" 2>/dev/null || true
    wait "$SERVICE_PID" 2>/dev/null || true
  fi
  SERVICE_PID=""
}
trap 'stop_service; rm -rf "$WORK"' EXIT

now() { date +%s.%N; }
calc() { awk "BEGIN {printf \"%.${2:-3}f\", $1}"; }
free_port() {
  "$PY" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
rss_mb() { awk '/^VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$SERVICE_PID/status"; }
scans_done() { grep -c 'Scan complete' "$1" || true; }

ROWS=()
row() { ROWS+=("$(printf '%-52s | %14s | %-30s | %7s | %s' "$@")"); }

# home N HISTORY -> path of a synthetic home with a fast debounce
make_home() {
  local dir="$WORK/home-$1-$2"
  if [ ! -d "$dir" ]; then
    "$PY" bench/gen_home.py "$1" "$dir" "$(free_port)" "$2"
    "$PY" - "$dir/.varnholt-config.json" "$DEBOUNCE" <<'EOF'
import json, sys
c = json.load(open(sys.argv[1])); c["debounce_seconds"] = float(sys.argv[2])
json.dump(c, open(sys.argv[1], "w"), indent=2)
EOF
  fi
  echo "$dir"
}
port_of() { "$PY" -c "import json;print(json.load(open('$1/.varnholt-config.json'))['websocket_port'])"; }
some_task() { find "$1/Code" -path '*/.in/*' -name 'task-*.md' | sort | head -1; }

start_service() {
  local home="$1" log="$2" port
  port=$(port_of "$home")
  HOME="$home" "$SERVICE" 2>"$log" &
  SERVICE_PID=$!
  for _ in $(seq 1200); do
    (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    kill -0 "$SERVICE_PID" 2>/dev/null || { cat "$log" >&2; exit 1; }
    sleep 0.1
  done
  echo "service did not open its port" >&2
  exit 1
}

# client HOME TARGET DEFLATE -> "key value" lines of update_bench
client() {
  "$CLIENT" "$(port_of "$1")" "$2" "$(some_task "$1")" "$EDITS" "$SERVICE_PID" "$3"
}
field() { echo "$1" | awk -v k="$2" '$1 == k {print $2}'; }

time_walk() {
  local home="$1" times=()
  find "$home/Dropbox" "$home/Documents" "$home/Code" -newer /dev/null >/dev/null
  for _ in $(seq "$RUNS"); do
    local t0 t1
    t0=$(now)
    find "$home/Dropbox" "$home/Documents" "$home/Code" -newer /dev/null >/dev/null
    t1=$(now)
    times+=("$(calc "$t1 - $t0" 4)")
  done
  printf '%s\n' "${times[@]}" | sort -g | sed -n "$(( (RUNS + 1) / 2 ))p"
}

scan_row() {
  local n="$1" home walk out scan
  home=$(make_home "$n" 0)
  walk=$(time_walk "$home")
  out=$(HOME="$home" "$SCAN" "$home/.varnholt-config.json" "$RUNS" 2>/dev/null)
  scan=$(field "$out" scan_seconds)
  row "full scan, $n repos ($(find "$home/Dropbox" "$home/Documents" "$home/Code" | wc -l) entries)" \
    "$(calc "$scan") s" "find -newer of the roots $(calc "$walk") s" "$(calc "$scan / $walk" 2)x" \
    "<= 1x"
}

memory_rows() {
  local n="$1" home log before after1 after
  home=$(make_home "$n" 0)
  log="$WORK/memory-$n.log"
  start_service "$home" "$log"
  # Read once the memory a scan leaves has been given back, a few seconds after it ends.
  sleep "$SETTLE"
  before=$(rss_mb)
  for k in $(seq "$RESCANS"); do
    local done_before
    done_before=$(scans_done "$log")
    kill -USR1 "$SERVICE_PID"
    while [ "$(scans_done "$log")" -le "$done_before" ]; do sleep 0.05; done
    [ "$k" = 1 ] && { sleep "$SETTLE"; after1=$(rss_mb); }
  done
  sleep "$SETTLE"
  after=$(rss_mb)
  stop_service
  row "watcher resident memory, $n repos, after a rescan" "$after1 MB" \
    "before the first rescan $before MB" "-" "<= $([ "$n" = 1000 ] && echo 40 || echo 200) MB"
  row "  ... after $RESCANS rescans" "$after MB" "after one rescan $after1 MB" \
    "$(calc "$after / $after1" 2)x" "flat (1x)"
}

update_rows() {
  local home plain log out hist deflated
  home=$(make_home 1000 0)
  log="$WORK/update-plain.log"
  start_service "$home" "$log"
  out=$(client "$home" / 0)
  plain=$(field "$out" update_bytes)
  stop_service
  row "one task edited in 1,000 repos -> update, minus debounce" \
    "$(calc "$(field "$out" latency_seconds) - $DEBOUNCE") s" "-" "-" "<= 0.050 s"
  row "  ... watcher CPU per edit" "$(field "$out" cpu_ms) ms" "-" "-" "<= 5 ms"

  home=$(make_home 1000 200)
  log="$WORK/update-history.log"
  start_service "$home" "$log"
  hist=$(client "$home" / 0)
  deflated=$(client "$home" / 1)
  lean=$(client "$home" "/?task_history=changed" 1)
  stop_service
  row "update size, 1,000 repos x 200 history snapshots" \
    "$(calc "$(field "$hist" update_wire_bytes) / 1e6" 2) MB" \
    "update without history $(calc "$plain / 1e6" 2) MB" \
    "$(calc "$(field "$hist" update_wire_bytes) / $plain" 1)x" "<= 2 MB on the wire"
  row "  ... deliver (edit -> update, minus debounce)" \
    "$(calc "$(field "$hist" latency_seconds) - $DEBOUNCE") s" "-" "-" "-"
  row "  ... with permessage-deflate, on the wire" \
    "$(calc "$(field "$deflated" update_wire_bytes) / 1e6" 2) MB" \
    "uncompressed $(calc "$(field "$deflated" update_bytes) / 1e6" 2) MB" \
    "$(calc "$(field "$deflated" update_wire_bytes) / $(field "$deflated" update_bytes)" 3)x" "-"
  row "  ... and ?task_history=changed, on the wire" \
    "$(calc "$(field "$lean" update_wire_bytes) / 1e6" 3) MB" \
    "update without history $(calc "$plain / 1e6" 2) MB" \
    "$(calc "$(field "$lean" update_wire_bytes) / $plain" 3)x" "<= 2 MB on the wire"
  row "  ... its deliver (edit -> update, minus debounce)" \
    "$(calc "$(field "$lean" latency_seconds) - $DEBOUNCE") s" "-" "-" "-"
}

router_row() {
  local label="$1" goal="$2" out
  shift 2
  out=$(env "$@" BUILD_DIR="$BUILD" RUNS=5 bench/router_bench.sh 2>/dev/null)
  local r m
  r=$(echo "$out" | awk '/^router pass:/ {print $3}')
  m=$(echo "$out" | awk '/^mv:/ {print $2}')
  row "$label" "$r ms" "mv of the same files $m ms" "$(calc "$r / $m" 2)x" "$goal"
}

update_rows
scan_row 1000
[ "${BIG:-0}" = 1 ] && scan_row 10000
memory_rows 1000
[ "${BIG:-0}" = 1 ] && memory_rows 10000
router_row "router pass, 1,000 short notes, 50 rules" "<= 1.5x"
router_row "router pass, 1,000 long notes (content rules)" "<= 2x" LONG=1

printf '%-52s | %14s | %-30s | %7s | %s\n' measure now baseline ratio goal
printf '%s\n' "${ROWS[@]}"
echo "(dashboard rows: bench/dashboard_bench)"
