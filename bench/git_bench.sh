#!/usr/bin/env bash
# Git fields benchmark: reading branch, changes and ahead/behind of N real git repositories
# (gen_git_home.py) through the watcher's cache, cold and after a new file in 10 repositories
# (the cache as a rescan uses it while the file watcher runs), against `git status --porcelain`
# run in each repository in one loop. Also checks that every count equals the number of lines git
# status prints.
# Usage: bench/git_bench.sh [BUILD_DIR]   (default build/release; built here when missing)
#        N=1000 RUNS=5 CHANGED=10 set the size, the repetitions and the repositories changed;
#        GIT_HOME=DIR uses a home that gen_git_home.py made before instead of a new one.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${1:-build/release}"
N="${N:-1000}"
RUNS="${RUNS:-5}"
CHANGED="${CHANGED:-10}"
PY="$(command -v python3 || echo /usr/bin/python3)"

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$BUILD" --target git_bench -j2 >/dev/null
BENCH="$BUILD/bench/git_bench"

WORK="$(mktemp -d /tmp/git-bench-XXXXXX)"
trap 'rm -rf "$WORK"' EXIT
HOME_DIR="${GIT_HOME:-$WORK/home}"
[ -n "${GIT_HOME:-}" ] || "$PY" bench/gen_git_home.py "$N" "$HOME_DIR"
find "$HOME_DIR/Dropbox" "$HOME_DIR/Documents" "$HOME_DIR/Code" -name .git -type d -prune \
  | sed 's|/\.git$||' | sort >"$WORK/repos"
REPOS=$(wc -l <"$WORK/repos")

now() { date +%s.%N; }
status_loop() {
  while IFS= read -r repo; do git -C "$repo" status --porcelain >/dev/null; done <"$WORK/repos"
}

# git status refreshes the index of a fresh clone on its first run; one untimed loop first.
status_loop
times=()
for _ in $(seq "$RUNS"); do
  t0=$(now)
  status_loop
  t1=$(now)
  times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')")
done
STATUS=$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$(( (RUNS + 1) / 2 ))p")

OUT=$("$BENCH" "$WORK/repos" "$RUNS" "$CHANGED" "$WORK/counts")
COLD=$(echo "$OUT" | awk '/^cold_seconds/ {print $2}')
CHECK=$(echo "$OUT" | awk '/^check_seconds/ {print $2}')
WARM=$(echo "$OUT" | awk '/^warm_seconds/ {print $2}')
READS=$(echo "$OUT" | awk '/^warm_reads/ {print $2}')
GROWTH=$(echo "$OUT" | awk '/^cold_rss_growth_mb/ {print $2}')

# Every count against git status's own lines.
mismatches=0
while IFS=$'\t' read -r count repo; do
  lines=$(git -C "$repo" status --porcelain | wc -l)
  if [ "$count" != "$lines" ]; then
    mismatches=$((mismatches + 1))
    echo "count differs: $repo ours $count, git status $lines" >&2
  fi
done <"$WORK/counts"

printf '%-6s %14s %10s %10s %10s %10s\n' repos git_status_s cold_s ratio warm_s ratio
printf '%-6s %14.3f %10.3f %10.2f %10.4f %9.1f%%\n' "$REPOS" "$STATUS" "$COLD" \
  "$(awk -v c="$COLD" -v s="$STATUS" 'BEGIN {print c / s}')" "$WARM" \
  "$(awk -v w="$WARM" -v s="$STATUS" 'BEGIN {print 100 * w / s}')"
echo "warm pass read $READS repositories afresh ($CHANGED changed); the one check by all entries" \
  "once the watcher runs took ${CHECK}s; counts differing from git status: $mismatches;" \
  "resident memory grew by ${GROWTH} MB over $((RUNS - 1)) more cold passes (goal: 0, flat)"
[ "$mismatches" -eq 0 ]
