#pragma once
// The two fallbacks of routing: a language-model classifier and a similarity matcher. The router
// calls them through these interfaces; each is absent when it cannot be used.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel {

struct ClassifierAnswer {
  std::string target;
  std::string confidence;  // "auto" (move) or "suggest" (log only)
  std::string reasoning;   // language model
  double similarity = 0;   // similarity matcher
  std::string source;      // "ollama", "embedding"
};

class ProjectClassifier {
 public:
  virtual ~ProjectClassifier() = default;
  // The project a title (and optional content) belongs to, or none.
  virtual std::optional<ClassifierAnswer> classify_project(std::string_view title,
                                                           std::string_view content) = 0;
};

class SimilarityMatcher {
 public:
  virtual ~SimilarityMatcher() = default;
  // The closest project for a file name and content, or none.
  virtual std::optional<ClassifierAnswer> match(std::string_view file_name,
                                                std::string_view content) = 0;
};

struct RouterFallbacks {
  std::unique_ptr<ProjectClassifier> llm;
  std::unique_ptr<SimilarityMatcher> embedding;
};

// Builds the fallbacks the configuration asks for, logging which ones can be used.
RouterFallbacks make_router_fallbacks(const ojson& config,
                                      const std::filesystem::path& filters_path);

}  // namespace ostrel
