#include "core/log.h"
#include "router/classifiers.h"

namespace ostrel {

namespace {
bool group_enabled(const ojson& config, const char* group) {
  if (!config.is_object() || !config.contains(group)) return true;
  return json_bool(config[group], "enabled", true);
}
}  // namespace

// Neither fallback has a backend in this build yet: both report themselves unavailable, and
// routing goes on with the rules alone.
RouterFallbacks make_router_fallbacks(const ojson& config, const std::filesystem::path&) {
  RouterFallbacks fallbacks;
  if (group_enabled(config, "llm_routing")) {
    log_info("LLM classifier: Ollama not available, disabled");
  }
  if (group_enabled(config, "embedding_routing")) {
    log_info("Embedding matcher not available: no embedding runtime in this build");
  }
  return fallbacks;
}

}  // namespace ostrel
