/*
 * Builds the optional fallbacks for notes that no rule matches. An Ollama classifier is kept only
 * when LLM routing is enabled and Ollama passes the availability check. An embedding matcher is
 * kept whenever embedding routing is enabled. A fallback that is not built stays empty in the
 * returned RouterFallbacks.
 */
#include "core/log.h"
#include "router/classifiers.h"
#include "router/embedding_matcher.h"
#include "router/ollama_classifier.h"
#include "router/project_registry.h"

namespace ostrel {

RouterFallbacks make_router_fallbacks(const ojson& config,
                                      const std::filesystem::path& filters_path) {
  RouterFallbacks fallbacks;
  LlmRoutingSettings llm = llm_routing_settings(config);
  if (llm.enabled) {
    auto classifier = std::make_unique<OllamaClassifier>(llm.ollama);
    // When Ollama is unavailable, the classifier is destroyed at the end of this block and no
    // project context is built.
    if (classifier->is_available()) {
      classifier->set_projects(build_project_context(filters_path, default_registry_path()));
      log_info("LLM classifier initialised (" + llm.ollama.model + ") with " +
               std::to_string(classifier->projects().size()) + " projects");
      fallbacks.llm = std::move(classifier);
    } else {
      log_info("LLM classifier: Ollama not available, disabled");
    }
  }
  EmbeddingRoutingSettings embedding = embedding_routing_settings(config);
  if (embedding.enabled) {
    EmbeddingMatcherOptions options = EmbeddingMatcherOptions::defaults();
    // This is the same filters file that the LLM project context is built from.
    options.filters_path = filters_path;
    options.auto_threshold = embedding.auto_threshold;
    options.suggest_threshold = embedding.suggest_threshold;
    options.model_dir = embedding.model_dir;
    fallbacks.embedding = std::make_unique<EmbeddingMatcher>(std::move(options));
    log_info("Embedding matcher initialised as routing fallback");
  }
  return fallbacks;
}

}  // namespace ostrel
