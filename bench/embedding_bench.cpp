// Our encoder over the benchmark's token ids (one batch, run ROUNDS times): prints sentences per
// second as JSON and writes the vectors of the first run for the cross-check.
//   embedding_bench MODEL_DIR IDS.json ROUNDS OUT_VECTORS.json
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>

#include "core/json.h"
#include "router/embedding/bert_encoder.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: embedding_bench MODEL_DIR IDS.json ROUNDS OUT_VECTORS.json\n";
    return 2;
  }
  namespace emb = ostrel::embedding;
  std::filesystem::path dir = argv[1];
  std::string error;
  auto encoder = emb::BertEncoder::load(dir / "config.json", dir / "model.safetensors", &error);
  if (!encoder || !emb::encoder_runs_here(&error)) {
    std::cerr << error << "\n";
    return 1;
  }
  auto ids =
      ostrel::ojson::parse(std::ifstream(argv[2])).get<std::vector<std::vector<std::int32_t>>>();
  const int rounds = std::atoi(argv[3]);
  std::vector<float> first = encoder->encode(ids);  // warm-up, and the vectors to compare
  double best = std::numeric_limits<double>::max(), total = 0;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    std::vector<float> v = encoder->encode(ids);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, seconds);
    total += seconds;
  }
  std::ofstream(argv[4]) << ostrel::ojson(first).dump();
  const double n = static_cast<double>(ids.size());
  std::cout << ostrel::ojson{{"best", n / best}, {"mean", n * rounds / total}}.dump() << "\n";
  return 0;
}
