#!/usr/bin/env bash
# Sentences per second of the embedding encoder on a model of the published shape (6 layers,
# hidden 384, 12 heads, 30,522 tokens; random weights), batches of 32 texts of 128 tokens, one
# thread: ours against onnxruntime on the same weights, in one run. Installs what it needs
# (python3-onnx from Debian, onnxruntime-node from npm) on first use.
#   bench/embedding_bench.sh              (release build in build/release)
#   ROUNDS=20 BUILD_DIR=build/mine bench/embedding_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
ROUNDS=${ROUNDS:-10}
BATCH=${BATCH:-32}
LENGTH=${LENGTH:-128}
build_dir=${BUILD_DIR:-build/release}
PY=/usr/bin/python3

if ! $PY -c "import onnx, numpy" 2>/dev/null; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
    python3-onnx python3-numpy >/dev/null
fi
# The package brings its CPU library; its install script only fetches GPU extras, not wanted here.
if [ ! -f bench/onnxruntime/node_modules/.bench-stamp ] ||
   ! cmp -s bench/onnxruntime/package-lock.json bench/onnxruntime/node_modules/.bench-stamp; then
  (cd bench/onnxruntime && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  cp bench/onnxruntime/package-lock.json bench/onnxruntime/node_modules/.bench-stamp
fi

if [ "$build_dir" = build/release ]; then
  cmake --preset release >/dev/null
else
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build_dir" --target embedding_bench -j2 >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
$PY router/embedding/reference_bert.py make "$work/model" --layers 6 --hidden 384 --heads 12 \
  --intermediate 1536 --vocab-size 30522 --seed 11 --scale 0.02
$PY bench/bert_to_onnx.py "$work/model" "$work/model.onnx" "$LENGTH"
$PY - "$work/ids.json" "$BATCH" "$LENGTH" <<'PYEOF'
import json, sys, numpy as np
out, batch, length = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = np.random.default_rng(5)
ids = [[2] + rng.integers(5, 30522, length - 2).tolist() + [3] for _ in range(batch)]
json.dump(ids, open(out, "w"))
PYEOF

# Taken in turns, best of REPEAT each, so a busy moment of the machine hurts neither more.
best_of() { jq -s 'max_by(.best)'; }
ours_runs=() theirs_runs=()
for ((i = 0; i < ${REPEAT:-3}; i++)); do
  ours_runs+=("$("$build_dir/bench/embedding_bench" "$work/model" "$work/ids.json" "$ROUNDS" \
    "$work/ours.json")")
  theirs_runs+=("$(node bench/onnxruntime/ort_bench.mjs "$work/model.onnx" "$work/ids.json" \
    "$ROUNDS" "$work/theirs.json")")
done
ours=$(printf '%s\n' "${ours_runs[@]}" | best_of)
theirs=$(printf '%s\n' "${theirs_runs[@]}" | best_of)

echo "ours:        $(jq -r '"\(.best | . * 10 | round / 10) sentences/s (mean \(.mean | . * 10 | round / 10))"' <<<"$ours")"
echo "onnxruntime: $(jq -r '"\(.best | . * 10 | round / 10) sentences/s (mean \(.mean | . * 10 | round / 10))"' <<<"$theirs")"
jq -rn --argjson a "$ours" --argjson b "$theirs" '"ratio ours/onnxruntime: \($a.best / $b.best | . * 100 | round / 100)"'

# Both must compute the same vectors, or the comparison means nothing.
$PY - "$work/ours.json" "$work/theirs.json" <<'PYEOF'
import json, sys, numpy as np
a, b = (np.array(json.load(open(p))) for p in sys.argv[1:3])
worst = float(np.abs(a - b).max())
print("largest difference between the two: %.2e" % worst)
sys.exit(0 if worst < 1e-4 else 1)
PYEOF

