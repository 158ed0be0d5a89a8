/*
 * Builds a SentenceEmbedder from a model folder and turns texts into vectors. load first checks
 * that the processor has the instruction set the runtime was built for. It then loads the
 * tokenizer and the encoder and checks that the vocabulary fits the model. embed tokenises every
 * text, groups texts of similar token count into batches of 32 for the encoder, and writes each
 * result back at the index of its text.
 */
#include "router/embedding/sentence_embedder.h"

#include <algorithm>
#include <numeric>

namespace ostrel::embedding {

namespace {
constexpr std::size_t kBatch = 32;
}

bool encoder_runs_here(std::string* why) {
#if defined(OSTREL_EMBEDDING_ISA)
  // This check is compiled in only when OSTREL_EMBEDDING_ISA is defined; without it, any processor
  // is accepted. A value of 4 or more also requires the four AVX-512 subsets.
  __builtin_cpu_init();
  bool ok = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#if OSTREL_EMBEDDING_ISA >= 4
  ok = ok && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
       __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#endif
  if (!ok) {
    if (why) {
      *why = "the embedding runtime was built for a processor with " +
             std::string(OSTREL_EMBEDDING_ISA >= 4 ? "AVX-512" : "AVX2 and FMA") +
             ", which this one lacks; build it again on this machine";
    }
    return false;
  }
#endif
  (void)why;
  return true;
}

std::unique_ptr<SentenceEmbedder> SentenceEmbedder::load(const std::filesystem::path& folder,
                                                         std::string* error) {
  if (!encoder_runs_here(error)) return nullptr;
  std::optional<WordPieceTokenizer> tokenizer =
      WordPieceTokenizer::load(folder / "vocab.txt", error);
  if (!tokenizer) return nullptr;
  std::unique_ptr<BertEncoder> encoder =
      BertEncoder::load(folder / "config.json", folder / "model.safetensors", error);
  if (!encoder) return nullptr;
  // Token ids run up to vocab_size() - 1, so a vocabulary larger than the model's vocab_size would
  // produce ids past the end of its table.
  if (tokenizer->vocab_size() > static_cast<std::size_t>(encoder->config().vocab_size)) {
    if (error) *error = "vocab.txt has more tokens than the model in " + folder.string();
    return nullptr;
  }
  std::unique_ptr<SentenceEmbedder> embedder(
      new SentenceEmbedder(std::move(*tokenizer), std::move(encoder)));
  // A model with fewer positions than kMaxSequenceTokens lowers the cut. With 512 positions, the
  // cut stays at 256.
  embedder->max_tokens_ = std::min<std::size_t>(
      kMaxSequenceTokens, static_cast<std::size_t>(embedder->encoder_->config().max_positions));
  return embedder;
}

std::vector<std::vector<float>> SentenceEmbedder::embed(const std::vector<std::string>& texts) {
  std::vector<std::vector<std::int32_t>> ids;
  ids.reserve(texts.size());
  for (const std::string& text : texts) ids.push_back(tokenizer_.encode(text, max_tokens_));
  // Similar lengths together keep each batch's attention blocks alike.
  std::vector<std::size_t> order(texts.size());
  std::iota(order.begin(), order.end(), 0);
  // stable_sort keeps texts of equal length in their given order. `order` maps each sorted place
  // back to its text.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return ids[a].size() < ids[b].size(); });

  const auto dim = static_cast<std::size_t>(dimension());
  std::vector<std::vector<float>> vectors(texts.size());
  std::vector<std::vector<std::int32_t>> batch;
  for (std::size_t start = 0; start < order.size(); start += kBatch) {
    std::size_t end = std::min(order.size(), start + kBatch);
    batch.clear();
    // Token ids are moved into the batch, leaving ids empty; each entry is used only once.
    for (std::size_t i = start; i < end; ++i) batch.push_back(std::move(ids[order[i]]));
    std::vector<float> flat = encoder_->encode(batch);
    for (std::size_t i = start; i < end; ++i) {
      // The encoder output is read as one row of dim floats per text, in batch order. Row i -
      // start is copied to the text at order[i].
      auto first = flat.begin() + static_cast<std::ptrdiff_t>((i - start) * dim);
      vectors[order[i]].assign(first, first + static_cast<std::ptrdiff_t>(dim));
    }
  }
  return vectors;
}

}  // namespace ostrel::embedding
