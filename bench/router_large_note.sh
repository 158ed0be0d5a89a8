#!/usr/bin/env bash
# Peak memory and time of one routing pass over a single large note (SIZE_MB, default 512)
# whose keyword is near its start, beside the note's size. The router classifies only the start
# of a note, so its peak should stay near its size with an empty inbox, whatever SIZE_MB is.
#   bench/router_large_note.sh            (release build in build/release)
#   SIZE_MB=1024 BUILD_DIR=build/mine bench/router_large_note.sh
set -euo pipefail
cd "$(dirname "$0")/.."
SIZE_MB=${SIZE_MB:-512}
build_dir=${BUILD_DIR:-build/release}

if [ "$build_dir" = build/release ]; then
  cmake --preset release >/dev/null
else
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build_dir" --target router_bench_pass -j2 >/dev/null
exe="$(pwd)/$build_dir/router/router_bench_pass"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/inbox" "$work/acme"
printf 'filters:\n  - target: acme\n    patterns: [acme]\nproject_paths:\n  acme: %s\n' \
  "$work/acme" > "$work/filters.yaml"

peak() {  # peak resident memory in MiB and elapsed seconds of one pass
  /usr/bin/env time -f "%M %e" "$exe" "$work/inbox" "$work/filters.yaml" 2>&1 >/dev/null | tail -1
}

read -r empty_kb _ < <(peak)
{ printf '# About acme\n\n'; head -c "$((SIZE_MB * 1024 * 1024))" /dev/zero | tr '\0' 'x'; } \
  > "$work/inbox/large.md"
read -r large_kb seconds < <(peak)
[ -f "$work/acme/.in/large.md" ] || { echo "the note was not routed" >&2; exit 1; }
echo "router pass, empty inbox: peak $((empty_kb / 1024)) MiB"
echo "router pass, one ${SIZE_MB} MiB note: peak $((large_kb / 1024)) MiB, ${seconds} s"
