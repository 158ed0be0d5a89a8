#include "core/filter_matcher.h"

#include "core/log.h"
#include "core/utf8_text.h"

namespace ostrel {

namespace {

std::string lowered_normal_form(std::string_view text) {
  return unicode_lower(normalise_whitespace(text));
}

}  // namespace

FilterMatcher::FilterMatcher(fs::path filters_path) : filters_path_(std::move(filters_path)) {
  load_filters();
}

void FilterMatcher::load_filters() {
  filters_ = {};
  folded_patterns_.clear();
  FilterFileRead read = read_filter_file(filters_path_);
  if (read.status == FilterFileStatus::missing) {
    log_warning("Filters file not found: " + filters_path_.string());
    return;
  }
  if (read.status == FilterFileStatus::error) {
    log_error("Error loading filters: " + read.error);
    return;
  }
  filters_ = std::move(read.filters);
  for (const FilterRule& rule : filters_.rules) {
    std::vector<std::string> folded;
    for (const std::string& p : rule.patterns) folded.push_back(lowered_normal_form(p));
    folded_patterns_.push_back(std::move(folded));
  }
  log_info("Loaded " + std::to_string(filters_.rules.size()) + " filters and " +
           std::to_string(filters_.project_paths.size()) + " project paths");
}

std::optional<std::string> FilterMatcher::match(std::string_view file_name,
                                                std::string_view content) const {
  const std::string name = lowered_normal_form(file_name);
  const std::string text = content.empty() ? std::string() : lowered_normal_form(content);
  // Front matter is read lazily: most files have none and most rules do not ask.
  std::optional<FrontMatter> front;

  for (size_t i = 0; i < filters_.rules.size(); ++i) {
    const FilterRule& rule = filters_.rules[i];
    if (rule.match == "frontmatter" && !rule.field.empty()) {
      if (!front) front = read_front_matter(content);
      auto it = front->find(rule.field);
      if (it != front->end()) {
        if (rule.target != "_from_field") return rule.target;
        if (it->second && !it->second->empty()) return *it->second;
      }
    }
    if (rule.target.empty() || folded_patterns_[i].empty()) continue;
    for (size_t k = 0; k < folded_patterns_[i].size(); ++k) {
      const std::string& p = folded_patterns_[i][k];
      if (name.find(p) != std::string::npos) {
        log_message(LogLevel::debug, "Matched '" + std::string(file_name) + "' to '" + rule.target +
                                         "' via filename pattern '" + rule.patterns[k] + "'");
        return rule.target;
      }
      if (!text.empty() && text.find(p) != std::string::npos) {
        log_message(LogLevel::debug, "Matched '" + std::string(file_name) + "' to '" + rule.target +
                                         "' via content pattern '" + rule.patterns[k] + "'");
        return rule.target;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> FilterMatcher::get_project_path(const std::string& target) const {
  // A name written twice: the later entry counts, as YAML readers usually take it.
  const auto& paths = filters_.project_paths;
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
    if (it->first == target) return it->second;
  }
  return std::nullopt;
}

}  // namespace ostrel
