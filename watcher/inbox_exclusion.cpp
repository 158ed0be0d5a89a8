/*
 * Handles add_inbox_excluded_pattern. The new list is computed inside the service's configuration
 * update, so reading and writing inbox_excluded_patterns happen as one step on the current
 * configuration. The reply carries the resulting list. On success an update is broadcast to
 * clients.
 */
#include "watcher/inbox_exclusion.h"

#include "core/log.h"
#include "watcher/request_context.h"

namespace ostrel {

namespace {

ojson default_patterns() {
  return ojson::array({".*", "README.md"});
}

bool is_text_list(const ojson& value) {
  if (!value.is_array()) return false;
  for (const auto& v : value) {
    if (!v.is_string()) return false;
  }
  return true;
}

}  // namespace

HandlerResult handle_add_inbox_excluded_pattern(const ojson& request, RequestContext& ctx) {
  ojson reply = make_reply("add_inbox_excluded_pattern_result");
  std::string pattern = json_string(request, "pattern");
  reply["pattern"] = pattern;
  // An empty pattern, or one holding a NUL byte, is refused before the configuration is touched.
  if (pattern.empty() || pattern.find('\0') != std::string::npos) {
    reply["success"] = false;
    reply["error"] = "pattern must be a non-empty text";
    return HandlerResult::of(std::move(reply));
  }
  ojson patterns;
  auto save_error = ctx.service.update_config([&](ojson& config) {
    // Computed from the configuration passed to the callback rather than from any earlier read.
    patterns = with_excluded_pattern(config, pattern);
    config["inbox_excluded_patterns"] = patterns;
  });
  reply["success"] = !save_error;
  reply["patterns"] = patterns;
  if (save_error) {
    reply["error"] = *save_error;
    return HandlerResult::of(std::move(reply));
  }
  log_info("Excluded from the inbox: " + pattern);
  return HandlerResult::of(std::move(reply)).then(FollowUp::broadcast());
}

ojson with_excluded_pattern(const ojson& config, const std::string& pattern) {
  auto it = config.find("inbox_excluded_patterns");
  // A stored list with any element that is not a text is replaced whole by the defaults, not
  // filtered.
  ojson patterns = it != config.end() && is_text_list(*it) ? *it : default_patterns();
  for (const auto& p : patterns) {
    // An exact match returns the list unchanged, so adding the same pattern twice stores it once.
    if (p == pattern) return patterns;
  }
  patterns.push_back(pattern);
  return patterns;
}

}  // namespace ostrel
