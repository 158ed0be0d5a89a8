#pragma once
// The last step of routing: the note's meaning against a short text about each project, compared
// as sentence vectors. Project texts come from the filter file (targets and their keywords) and
// the project registry (purpose and tech stack); their vectors are kept in a cache file and
// computed again only when one of those two files is newer than the cache.
//
// Everything is loaded on first use and then held for the life of the matcher. A model that
// cannot be had is logged once and the matcher stays off. Not thread-safe: the router uses it
// from one routing pass at a time.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "router/classifiers.h"
#include "router/embedding/model_files.h"

namespace ostrel {

namespace embedding {
class SentenceEmbedder;
}

// The `embedding_routing` group of the router configuration, per-key defaults applied.
struct EmbeddingRoutingSettings {
  bool enabled = true;
  double auto_threshold = 0.55;
  double suggest_threshold = 0.35;
  std::filesystem::path model_dir;  // the user's model folder ("~" expanded); empty: the cache
};
EmbeddingRoutingSettings embedding_routing_settings(const ojson& config);

struct EmbeddingMatcherOptions {
  std::filesystem::path registry_path;
  std::filesystem::path filters_path;
  double auto_threshold = 0.55;
  double suggest_threshold = 0.35;
  std::filesystem::path model_dir;
  std::filesystem::path cache_file;   // the project vectors
  std::filesystem::path model_cache;  // where a downloaded model is kept
  embedding::ModelSource source;
  // Defaults: the registry, the filter file, the cache files and the published model.
  static EmbeddingMatcherOptions defaults();
};

struct EmbeddingRanking {
  std::string target;
  double similarity = 0;   // to 4 decimals
  std::string confidence;  // "auto", "suggest" or "none"
};

class EmbeddingMatcher : public SimilarityMatcher {
 public:
  explicit EmbeddingMatcher(EmbeddingMatcherOptions options);
  ~EmbeddingMatcher() override;

  // The closest project, when it is close enough to move ("auto") or to mention ("suggest").
  std::optional<ClassifierAnswer> match(std::string_view file_name,
                                        std::string_view content) override;
  // Every project, closest first; empty when the matcher cannot be used.
  std::vector<EmbeddingRanking> get_rankings(std::string_view file_name, std::string_view content);

  // (name, text) of each project, built once.
  const std::vector<std::pair<std::string, std::string>>& project_texts();

 private:
  struct Scored {
    std::size_t best = 0;
    std::vector<double> similarities;
  };
  std::optional<Scored> score(std::string_view file_name, std::string_view content);
  bool load_model();
  bool load_project_vectors();
  bool cache_is_stale() const;
  bool read_cache();
  void write_cache() const;

  EmbeddingMatcherOptions options_;
  std::unique_ptr<embedding::SentenceEmbedder> model_;
  bool model_failed_ = false;
  std::optional<std::vector<std::pair<std::string, std::string>>> texts_;
  bool vectors_loaded_ = false;
  std::vector<std::pair<std::string, std::vector<float>>> vectors_;
};

// Cosine similarity; 0 when either vector has length 0 or their sizes differ.
double cosine_similarity(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace ostrel
