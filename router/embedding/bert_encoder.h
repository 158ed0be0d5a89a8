#pragma once
// The BERT encoder of a sentence-embedding model, on the CPU: token, position and type embeddings
// with layer norm, then self-attention and GELU feed-forward layers, each closed by a residual
// layer norm; the sentence vector is the mean of the token states, scaled to length 1.
//
// Sequences are packed one after another without padding: attention only ever looks inside one
// sequence, and every other step works row by row, so no work is spent on padding. All working
// memory belongs to the encoder and grows to the largest batch seen; the inner loops allocate
// nothing. Not thread-safe (one batch at a time); single-threaded by design.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::embedding {

struct BertConfig {
  int vocab_size = 0;
  int hidden = 0;
  int layers = 0;
  int heads = 0;
  int intermediate = 0;
  int max_positions = 0;
  int type_vocab = 0;
  double layer_norm_eps = 1e-12;
};

// The model's config.json; only the plain BERT shape with exact GELU is accepted.
bool read_bert_config(const std::filesystem::path& path, BertConfig& config, std::string* error);

class BertEncoder {
 public:
  static std::unique_ptr<BertEncoder> load(const std::filesystem::path& config_json,
                                           const std::filesystem::path& weights,
                                           std::string* error);
  ~BertEncoder();

  // One vector of dimension() floats per sequence, row after row. Each sequence is a list of
  // token ids below the vocabulary size, [CLS] first and [SEP] last, at most max_positions long
  // and not empty.
  std::vector<float> encode(const std::vector<std::vector<std::int32_t>>& sequences);

  const BertConfig& config() const;
  int dimension() const { return config().hidden; }

 private:
  struct Impl;
  explicit BertEncoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whether this processor runs the encoder as built (on x86-64 it is built for the vector unit of
// the machine that built it).
bool encoder_runs_here(std::string* why);

}  // namespace ostrel::embedding
