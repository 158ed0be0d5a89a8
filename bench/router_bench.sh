#!/usr/bin/env bash
# One routing pass of the router over N notes with R rules, against moving the same notes with
# one `mv`, measured in one hyperfine run. Prints both and the ratio.
#   bench/router_bench.sh            (release build in build/release)
#   N=5000 RULES=200 BUILD_DIR=build/mine bench/router_bench.sh
#   LONG=1: every note is about 20 KB and matches by a keyword in its text (content rules)
set -euo pipefail
cd "$(dirname "$0")/.."
N=${N:-1000}
RULES=${RULES:-50}
RUNS=${RUNS:-10}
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

# R projects, each with a rule of three keywords; every note matches one rule, half by name and
# half by a keyword in its text, so both commands move all N notes.
{
  echo "filters:"
  for ((r = 0; r < RULES; r++)); do
    echo "  - target: project-$r"
    echo "    patterns: [alpha$r-key, beta$r-key, gamma$r-key]"
  done
  echo "project_paths:"
  for ((r = 0; r < RULES; r++)); do
    mkdir -p "$work/projects/project-$r"
    echo "  project-$r: $work/projects/project-$r"
  done
} > "$work/filters.yaml"

mkdir -p "$work/template"
body="Notes from the weekly call. Follow up on the open questions, draft the summary and send it
round before Friday. Nothing here is urgent, but it should not wait past next week either."
if [ "${LONG:-0}" = 1 ]; then
  for ((k = 0; k < 7; k++)); do body="$body
$body"; done
fi
for ((i = 0; i < N; i++)); do
  r=$((i % RULES))
  if ((i % 2 == 0)) && [ "${LONG:-0}" != 1 ]; then
    printf '# Note %d\n\n%s\n' "$i" "$body" > "$work/template/note-$i-beta$r-key.md"
  else
    printf '# Note %d\n\n%s\nAbout gamma%d-key.\n' "$i" "$body" "$r" > "$work/template/note-$i.md"
  fi
done

# The program's start alone (loading its libraries and the rules), the floor under every pass.
mkdir -p "$work/empty"
prepare="rm -rf '$work/inbox' '$work/dest' '$work'/projects/*/.in && cp -a '$work/template' '$work/inbox' && mkdir '$work/dest'"

hyperfine --style basic --warmup 1 --runs "$RUNS" --prepare "$prepare" \
  --export-json "$work/result.json" \
  -n "router pass ($N notes, $RULES rules)" "'$exe' '$work/inbox' '$work/filters.yaml' 2>/dev/null" \
  -n "mv ($N notes)" "mv '$work'/inbox/*.md '$work/dest/'" \
  -n "router start (empty inbox)" "'$exe' '$work/empty' '$work/filters.yaml' 2>/dev/null"

# The router must have moved every note, or the comparison means nothing.
eval "$prepare"
moved=$("$exe" "$work/inbox" "$work/filters.yaml" 2>/dev/null)
[ "$moved" = "$N" ] || { echo "router moved $moved of $N notes" >&2; exit 1; }

jq -r '.results as $r
  | "router pass: \($r[0].mean * 1000 | . * 10 | round / 10) ms (± \($r[0].stddev * 1000 | . * 10 | round / 10))",
    "mv:          \($r[1].mean * 1000 | . * 10 | round / 10) ms (± \($r[1].stddev * 1000 | . * 10 | round / 10))",
    "router start (empty inbox): \($r[2].mean * 1000 | . * 10 | round / 10) ms (± \($r[2].stddev * 1000 | . * 10 | round / 10))",
    "ratio router/mv: \($r[0].mean / $r[1].mean | . * 100 | round / 100)"' "$work/result.json"
