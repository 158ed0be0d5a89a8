#pragma once
// Sentence vectors from a model folder holding vocab.txt, config.json and model.safetensors, as
// published for BERT-style sentence-embedding models.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "router/embedding/bert_encoder.h"
#include "router/embedding/wordpiece_tokenizer.h"

namespace ostrel::embedding {

// Texts are cut to this many tokens, [CLS] and [SEP] included, as the published model is used.
inline constexpr std::size_t kMaxSequenceTokens = 256;

class SentenceEmbedder {
 public:
  static std::unique_ptr<SentenceEmbedder> load(const std::filesystem::path& folder,
                                                std::string* error);

  // One L2-normalised vector per text, in the order given. Texts are encoded in batches of
  // similar length.
  std::vector<std::vector<float>> embed(const std::vector<std::string>& texts);

  int dimension() const { return encoder_->dimension(); }
  const WordPieceTokenizer& tokenizer() const { return tokenizer_; }

 private:
  SentenceEmbedder(WordPieceTokenizer tokenizer, std::unique_ptr<BertEncoder> encoder)
      : tokenizer_(std::move(tokenizer)), encoder_(std::move(encoder)) {}
  WordPieceTokenizer tokenizer_;
  std::unique_ptr<BertEncoder> encoder_;
  std::size_t max_tokens_ = kMaxSequenceTokens;
};

}  // namespace ostrel::embedding
