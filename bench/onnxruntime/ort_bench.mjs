// onnxruntime on one thread over the benchmark's token ids: prints sentences per second as JSON
// and writes the vectors of the first batch for the cross-check.
//   node ort_bench.mjs MODEL.onnx IDS.json ROUNDS OUT_VECTORS.json
import { readFileSync, writeFileSync } from "node:fs";
import ort from "onnxruntime-node";

const [model, idsFile, roundsText, outFile] = process.argv.slice(2);
const ids = JSON.parse(readFileSync(idsFile, "utf8"));
const batch = ids.length;
const length = ids[0].length;
const flat = BigInt64Array.from(ids.flat().map(BigInt));
const mask = new BigInt64Array(batch * length).fill(1n);
const session = await ort.InferenceSession.create(model, {
  intraOpNumThreads: 1,
  interOpNumThreads: 1,
  executionMode: "sequential",
  graphOptimizationLevel: "all",
});
const feeds = {
  input_ids: new ort.Tensor("int64", flat, [batch, length]),
  attention_mask: new ort.Tensor("int64", mask, [batch, length]),
};
const first = await session.run(feeds);  // warm-up
const rounds = Number(roundsText);
let best = Infinity;
let total = 0;
for (let i = 0; i < rounds; ++i) {
  const start = process.hrtime.bigint();
  await session.run(feeds);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  best = Math.min(best, seconds);
  total += seconds;
}
const vectors = Array.from(first.sentence_embedding.data);
writeFileSync(outFile, JSON.stringify(vectors));
console.log(JSON.stringify({ best: batch / best, mean: (batch * rounds) / total }));
