#!/usr/bin/env bash
# Scanning benchmark: full scan against a bare walk of the same trees at N = 100 and 1,000
# repositories, and the idle watcher's resident memory and inotify watches at N = 1,000.
# Usage: bench/scan_bench.sh [BUILD_DIR]   (default build/release; built here when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build/release}"
RUNS="${RUNS:-5}"
PY="$(command -v python3 || echo /usr/bin/python3)"

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$BUILD" --target scan_bench varnholt-service -j2 >/dev/null
BENCH="$BUILD/bench/scan_bench"
SERVICE="$BUILD/watcher/varnholt-service"

WORK="$(mktemp -d /tmp/scan-bench-XXXXXX)"
SERVICE_PID=""
cleanup() {
  [ -n "$SERVICE_PID" ] && kill "$SERVICE_PID" 2>/dev/null && wait "$SERVICE_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

now() { date +%s.%N; }

# Median wall time of RUNS walks that stat every entry, skipping nothing.
time_walk() {
  local home="$1" times=()
  find "$home/Dropbox" "$home/Documents" "$home/Code" -newer /dev/null >/dev/null  # warm the cache
  for _ in $(seq "$RUNS"); do
    local t0 t1
    t0=$(now)
    find "$home/Dropbox" "$home/Documents" "$home/Code" -newer /dev/null >/dev/null
    t1=$(now)
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')")
  done
  printf '%s\n' "${times[@]}" | sort -g | sed -n "$(( (RUNS + 1) / 2 ))p"
}

free_port() {
  "$PY" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

printf '%-6s %8s %8s %12s %12s %8s\n' N repos entries scan_s walk_s ratio
for N in 100 1000; do
  HOME_DIR="$WORK/home-$N"
  PORT=$(free_port)
  "$PY" bench/gen_home.py "$N" "$HOME_DIR" "$PORT"
  ENTRIES=$(find "$HOME_DIR/Dropbox" "$HOME_DIR/Documents" "$HOME_DIR/Code" | wc -l)
  WALK=$(time_walk "$HOME_DIR")
  OUT=$(HOME="$HOME_DIR" "$BENCH" "$HOME_DIR/.varnholt-config.json" "$RUNS" 2>/dev/null)
  REPOS=$(echo "$OUT" | awk '/^repos/ {print $2}')
  SCAN=$(echo "$OUT" | awk '/^scan_seconds/ {print $2}')
  RATIO=$(awk -v s="$SCAN" -v w="$WALK" 'BEGIN {print s / w}')
  printf '%-6s %8s %8s %12.4f %12.4f %8.2f\n' "$N" "$REPOS" "$ENTRIES" "$SCAN" "$WALK" "$RATIO"
done

# The real service, idle, on the 1,000-repository home.
HOME_DIR="$WORK/home-1000"
PORT=$("$PY" -c "import json;print(json.load(open('$HOME_DIR/.varnholt-config.json'))['websocket_port'])")
HOME="$HOME_DIR" "$SERVICE" 2>"$WORK/service.log" &
SERVICE_PID=$!
for _ in $(seq 600); do
  (echo >"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break
  kill -0 "$SERVICE_PID" 2>/dev/null || { cat "$WORK/service.log" >&2; exit 1; }
  sleep 0.1
done
sleep 3  # let start-up allocations settle; the service is idle from here
RSS_KB=$(awk '/^VmRSS/ {print $2}' "/proc/$SERVICE_PID/status")
WATCHES=$(cat /proc/"$SERVICE_PID"/fdinfo/* 2>/dev/null | grep -c '^inotify wd:' || true)
DIRS=$(find "$HOME_DIR/Dropbox" "$HOME_DIR/Documents" "$HOME_DIR/Code" -type d | wc -l)
echo
echo "idle service at N=1000: resident $(awk -v k="$RSS_KB" 'BEGIN {printf "%.1f", k / 1024}') MB," \
  "inotify watches $WATCHES (folders under the roots: $DIRS)"
