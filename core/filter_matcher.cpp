#include "core/filter_matcher.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "core/encoding.h"
#include "core/file_io.h"
#include "core/glob.h"
#include "core/log.h"
#include "core/utf8_text.h"

namespace ostrel {

namespace {

std::string fold(std::string_view text, bool normalise) {
  return normalise ? unicode_lower(normalise_whitespace(text)) : unicode_lower(text);
}

// The kind a rule is read as when kinds count.
std::string rule_kind(const FilterRule& rule) {
  if (!rule.match.empty()) return rule.match;
  if (rule.has_patterns) return "patterns";
  if (rule.has_pattern) return "filename";
  return "";
}

// YAML values a reader of the file would take as false or nothing.
bool is_unset_value(const std::optional<std::string>& value) {
  static constexpr std::array<std::string_view, 11> kUnset = {
      "", "false", "False", "FALSE", "no", "No", "NO", "off", "Off", "OFF", "0"};
  return !value || std::find(kUnset.begin(), kUnset.end(), *value) != kUnset.end();
}

std::optional<RuleMatch> match_front_matter(const FilterRule& rule, MatchItem& item,
                                            RuleReading::FrontMatter mode) {
  if (mode == RuleReading::FrontMatter::off || rule.field.empty()) return std::nullopt;
  if (item.content().empty()) return std::nullopt;
  const FrontMatter& front = item.front_matter();
  auto it = front.find(rule.field);
  if (it == front.end()) return std::nullopt;
  const bool from_field = rule.target == "_from_field";
  if (mode == RuleReading::FrontMatter::key_present && !from_field)
    return RuleMatch{rule.target, "", false};
  // A value that names nothing passes the item on to the next rule.
  bool unset = mode == RuleReading::FrontMatter::key_present ? !it->second || it->second->empty()
                                                             : is_unset_value(it->second);
  if (unset) return std::nullopt;
  return RuleMatch{from_field ? *it->second : rule.target, "", false};
}

// The first keyword that occurs in the item's name or content.
std::optional<RuleMatch> match_keywords(const std::vector<std::string>& keywords,
                                        const std::string& target, MatchItem& item,
                                        bool normalise) {
  for (const std::string& keyword : keywords) {
    const std::string k = fold(keyword, normalise);
    if (item.folded_name(normalise).find(k) != std::string::npos) {
      return RuleMatch{target, keyword, true};
    }
    const std::string& text = item.folded_content(normalise);
    if (!text.empty() && text.find(k) != std::string::npos)
      return RuleMatch{target, keyword, false};
  }
  return std::nullopt;
}

std::optional<RuleMatch> match_by_kind(const FilterRule& rule, MatchItem& item,
                                       const RuleReading& reading) {
  const std::string kind = rule_kind(rule);
  if (kind == "frontmatter") return match_front_matter(rule, item, reading.front_matter);
  if (kind == "filename") {
    if (rule.pattern.empty()) return std::nullopt;
    if (!glob_match(fold(rule.pattern, reading.normalise), item.folded_name(reading.normalise)))
      return std::nullopt;
    return RuleMatch{rule.target, rule.pattern, true};
  }
  if (kind != "content" && kind != "patterns") return std::nullopt;
  if (!item.is_regular_file() && !reading.keywords_on_folders) return std::nullopt;
  if (kind == "patterns")
    return match_keywords(rule.patterns, rule.target, item, reading.normalise);
  if (!rule.contains.empty()) {
    if (auto m = match_keywords({rule.contains}, rule.target, item, reading.normalise)) return m;
  }
  return match_keywords(rule.contains_any, rule.target, item, reading.normalise);
}

std::optional<RuleMatch> match_as_router(const FilterRule& rule, MatchItem& item,
                                         const RuleReading& reading) {
  if (rule.match == "frontmatter") {
    if (auto m = match_front_matter(rule, item, reading.front_matter)) return m;
  }
  if (rule.target.empty() || rule.patterns.empty()) return std::nullopt;
  return match_keywords(rule.patterns, rule.target, item, reading.normalise);
}

}  // namespace

RuleReading router_reading() {
  return {false, RuleReading::FrontMatter::key_present, true, true};
}

RuleReading inbox_reading() {
  return {true, RuleReading::FrontMatter::value_set, false, true};
}

RuleReading desktop_reading() {
  return {true, RuleReading::FrontMatter::off, false, false};
}

MatchItem::MatchItem(std::string name, bool is_regular_file,
                     std::function<std::string()> read_content)
    : name_(std::move(name)), regular_(is_regular_file), read_(std::move(read_content)) {}

MatchItem::MatchItem(std::string name, std::string content)
    : name_(std::move(name)), regular_(true), content_(std::move(content)) {}

const std::string& MatchItem::content() {
  if (!content_) content_ = read_ ? read_() : std::string();
  return *content_;
}

const std::string& MatchItem::folded_name(bool normalise) {
  if (!folded_name_) folded_name_ = fold(name_, normalise);
  return *folded_name_;
}

const std::string& MatchItem::folded_content(bool normalise) {
  if (!folded_content_) {
    const std::string& text = content();
    folded_content_ = text.empty() ? std::string() : fold(text, normalise);
  }
  return *folded_content_;
}

const FrontMatter& MatchItem::front_matter() {
  if (!front_) front_ = read_front_matter(content());
  return *front_;
}

std::optional<RuleMatch> match_rule(const FilterRule& rule, MatchItem& item,
                                    const RuleReading& reading) {
  return reading.by_kind ? match_by_kind(rule, item, reading)
                         : match_as_router(rule, item, reading);
}

std::string read_item_content(const fs::path& path) {
  struct stat st {};
  // Regular files only (never a FIFO), and large ones are matched by name alone.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (static_cast<std::size_t>(st.st_size) > kMaxMatchedContentBytes) return {};
  TextRead read = read_text_file(path, kMaxMatchedContentBytes + 1);
  if (!read.ok() || read.content.size() > kMaxMatchedContentBytes) return {};
  return sanitize_utf8(read.content);
}

std::optional<std::string> project_path_for(const FilterSet& filters, const std::string& target) {
  // A name written twice: the later entry counts, as YAML readers usually take it.
  const auto& paths = filters.project_paths;
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
    if (it->first == target) return it->second;
  }
  return std::nullopt;
}

FilterMatcher::FilterMatcher(fs::path filters_path) : filters_path_(std::move(filters_path)) {
  load_filters();
}

void FilterMatcher::load_filters() {
  filters_ = {};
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
  log_info("Loaded " + std::to_string(filters_.rules.size()) + " filters and " +
           std::to_string(filters_.project_paths.size()) + " project paths");
}

std::optional<std::string> FilterMatcher::match(std::string_view file_name,
                                                std::string_view content) const {
  const RuleReading reading = router_reading();
  MatchItem item{std::string(file_name), std::string(content)};
  for (const FilterRule& rule : filters_.rules) {
    auto m = match_rule(rule, item, reading);
    if (!m) continue;
    if (!m->keyword.empty()) {
      log_message(LogLevel::debug, "Matched '" + std::string(file_name) + "' to '" + m->target +
                                       "' via " + (m->in_name ? "filename" : "content") +
                                       " pattern '" + m->keyword + "'");
    }
    return m->target;
  }
  return std::nullopt;
}

std::optional<std::string> FilterMatcher::get_project_path(const std::string& target) const {
  return project_path_for(filters_, target);
}

}  // namespace ostrel
