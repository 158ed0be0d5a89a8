/*
 * Decides which project a file or folder belongs to by reading the filter rules against its name
 * and content. match_rule reads one rule in one of two ways chosen by a RuleReading: by the rule's
 * kind (front matter, filename wildcard or keywords), or as a router rule that uses only front
 * matter and its `patterns` list. Texts are compared after folding to lower case, optionally with
 * white space normalised, and MatchItem reads and folds content once, on first need. FilterMatcher
 * loads the file once and, through RouterKeywords, finds every router keyword in one scan per text
 * before walking the rules in file order.
 */
#include "core/filter_matcher.h"

#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>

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
  // An explicit match wins; otherwise a patterns list makes a keyword rule before a pattern makes
  // a filename rule, so a rule with both and no match is read as keywords.
  if (!rule.match.empty()) return rule.match;
  if (rule.has_patterns) return "patterns";
  if (rule.has_pattern) return "filename";
  return "";
}

// YAML values a reader of the file would take as false or nothing.
bool is_unset_value(const std::optional<std::string>& value) {
  static constexpr std::array<std::string_view, 11> kUnset = {
      "", "false", "False", "FALSE", "no", "No", "NO", "off", "Off", "OFF", "0"};
  // nullopt, which stands for null, a list or a mapping, also counts as unset.
  return !value || std::find(kUnset.begin(), kUnset.end(), *value) != kUnset.end();
}

// The target a front matter rule gives an item with these fields, if it matches.
std::optional<RuleMatch> front_matter_target(const FilterRule& rule, const FrontMatter& front,
                                             RuleReading::FrontMatter mode) {
  auto it = front.find(rule.field);
  if (it == front.end()) return std::nullopt;
  const bool from_field = rule.target == "_from_field";
  // With key_present a rule with a fixed target matches as soon as the key is there, whatever its
  // value; only _from_field needs a value.
  if (mode == RuleReading::FrontMatter::key_present && !from_field)
    return RuleMatch{rule.target, "", false};
  // A value that names nothing passes the item on to the next rule.
  bool unset = mode == RuleReading::FrontMatter::key_present ? !it->second || it->second->empty()
                                                             : is_unset_value(it->second);
  if (unset) return std::nullopt;
  return RuleMatch{from_field ? *it->second : rule.target, "", false};
}

std::optional<RuleMatch> match_front_matter(const FilterRule& rule, MatchItem& item,
                                            RuleReading::FrontMatter mode) {
  if (mode == RuleReading::FrontMatter::off || rule.field.empty()) return std::nullopt;
  // Empty content has no front matter, so no parse is tried; this also covers folders, whose
  // content reads empty.
  if (item.content().empty()) return std::nullopt;
  return front_matter_target(rule, item.front_matter(), mode);
}

// The White_Space characters of ASCII: tab, line feed, vertical tab, form feed, return, blank.
bool is_ascii_white_space(unsigned char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// Folds one word that holds non-ASCII bytes onto `out`. The word lies between ASCII white space,
// which no normalisation or lower-casing context crosses, so folding it alone gives the same
// text as folding the whole.
void fold_word_with_icu(std::string_view word, std::string& out, bool& pending_blank) {
  // NFKC first, then lower case in the root locale, then runs of Unicode white space collapse to
  // one blank; when the normaliser cannot be had or fails, the unnormalised word is lower-cased.
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  icu::UnicodeString normal;
  if (U_SUCCESS(status)) normal = nfkc->normalize(source, status);
  if (U_FAILURE(status)) normal = source;
  normal.toLower(icu::Locale::getRoot());
  icu::UnicodeString kept;
  for (int32_t i = 0; i < normal.length();) {
    UChar32 c = normal.char32At(i);
    i += U16_LENGTH(c);
    if (u_isUWhiteSpace(c)) {
      pending_blank = true;
      continue;
    }
    // pending_blank carries a blank owed across words; it is written only before a kept character
    // and never at the very start of out.
    if (pending_blank && !(out.empty() && kept.isEmpty())) kept.append(static_cast<UChar>(' '));
    pending_blank = false;
    kept.append(c);
  }
  // toUTF8String appends to out, after what earlier words wrote.
  kept.toUTF8String(out);
}

// The first keyword that occurs in the item's name or content.
std::optional<RuleMatch> match_keywords(const std::vector<std::string>& keywords,
                                        const std::string& target, MatchItem& item,
                                        bool normalise) {
  // Each keyword is checked in the name and then in the content before the next keyword, so list
  // order decides which one is reported, and the flag tells a name hit from a content hit.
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
    // An empty wildcard never matches.
    if (rule.pattern.empty()) return std::nullopt;
    if (!glob_match(fold(rule.pattern, reading.normalise), item.folded_name(reading.normalise)))
      return std::nullopt;
    return RuleMatch{rule.target, rule.pattern, true};
  }
  if (kind != "content" && kind != "patterns") return std::nullopt;
  // Only keyword rules are kept off folders unless the reading allows them; filename and front
  // matter rules apply to any item.
  if (!item.is_regular_file() && !reading.keywords_on_folders) return std::nullopt;
  if (kind == "patterns")
    return match_keywords(rule.patterns, rule.target, item, reading.normalise);
  // contains is tried before contains_any, so a rule with both reports the single keyword when it
  // occurs.
  if (!rule.contains.empty()) {
    if (auto m = match_keywords({rule.contains}, rule.target, item, reading.normalise)) return m;
  }
  return match_keywords(rule.contains_any, rule.target, item, reading.normalise);
}

std::optional<RuleMatch> match_as_router(const FilterRule& rule, MatchItem& item,
                                         const RuleReading& reading) {
  // Front matter is tried first; a frontmatter rule may still match by its patterns afterwards,
  // while a rule without a target never matches by keywords.
  if (rule.match == "frontmatter") {
    if (auto m = match_front_matter(rule, item, reading.front_matter)) return m;
  }
  if (rule.target.empty() || rule.patterns.empty()) return std::nullopt;
  return match_keywords(rule.patterns, rule.target, item, reading.normalise);
}

}  // namespace

std::string fold_rule_text(std::string_view text) {
  // Plain ASCII is copied lower-cased in one go; a word found to hold other bytes is folded
  // again, whole, with ICU. ASCII output is never longer than its input.
  std::string out(text.size(), '\0');
  std::size_t n = 0;
  bool pending_blank = false;
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (is_ascii_white_space(c)) {
      pending_blank = true;
      ++i;
      continue;
    }
    const std::size_t word = i, word_out = n;
    // A blank is written only between words, and trailing white space leaves pending_blank with
    // nothing after it. Example: "  Foo\tBAR " gives "foo bar".
    if (pending_blank && n > 0) out[n++] = ' ';
    for (; i < text.size(); ++i) {
      c = static_cast<unsigned char>(text[i]);
      if (c >= 0x80 || is_ascii_white_space(c)) break;
      out[n++] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    // The word ended at white space or the end of text, so every byte was ASCII and its copy
    // stands.
    if (c < 0x80) {
      pending_blank = false;
      continue;
    }
    while (i < text.size() && !is_ascii_white_space(static_cast<unsigned char>(text[i]))) ++i;
    // Drops the ASCII already copied, and the blank before it; pending_blank is still set, so the
    // ICU fold writes the blank back if the word keeps a character.
    out.resize(word_out);
    fold_word_with_icu(text.substr(word, i - word), out, pending_blank);
    n = out.size();
    // ICU output may be longer than its input, so room for the rest is made from the size actually
    // reached.
    out.resize(n + (text.size() - i));
  }
  out.resize(n);
  return out;
}

// Each distinct folded pattern gets one id in the automaton, and by_rule_ keeps each rule's ids in
// pattern order, so a pattern shared by rules is searched once; rules without a target keep an
// empty list, as router reading never matches them by keywords.
RouterKeywords::RouterKeywords(const std::vector<FilterRule>& rules) : by_rule_(rules.size()) {
  std::vector<std::string> keywords;
  std::unordered_map<std::string, int> ids;
  for (std::size_t r = 0; r < rules.size(); ++r) {
    const FilterRule& rule = rules[r];
    if (rule.target.empty()) continue;
    for (const std::string& pattern : rule.patterns) {
      auto [it, added] = ids.emplace(fold_rule_text(pattern), static_cast<int>(keywords.size()));
      if (added) keywords.push_back(it->first);
      by_rule_[r].push_back(it->second);
    }
  }
  automaton_ = KeywordAutomaton(keywords);
}

// Plain ASCII needs no folding: the automaton reads it as folded.
void RouterKeywords::mark(std::string_view text, std::vector<char>& found) const {
  if (is_ascii(text)) {
    automaton_.mark_occurring(text, found);
  } else {
    automaton_.mark_occurring(fold_rule_text(text), found);
  }
}

RouterKeywords::Occurrences RouterKeywords::scan(std::string_view name,
                                                 std::string_view content) const {
  // One flag per keyword for the name and another for the content; empty content is not scanned.
  Occurrences found{std::vector<char>(automaton_.keyword_count(), 0),
                    std::vector<char>(automaton_.keyword_count(), 0)};
  mark(name, found.in_name);
  if (!content.empty()) mark(content, found.in_content);
  return found;
}

bool is_ascii(std::string_view text) {
  std::size_t i = 0;
  // Eight bytes at a time through memcpy, which needs no alignment; the mask keeps the top bit of
  // each byte, and the remainder is checked byte by byte.
  for (std::uint64_t word; i + 8 <= text.size(); i += 8) {
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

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
  // Read at most once; with no reader the content is empty, and an empty result is kept too.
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
  // Parsed once from the content and kept for every later rule.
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
  // Size is checked before reading; reading one byte past the limit lets the size check after
  // catch a file that grew meanwhile.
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
  // Both are reset first, so a missing or broken file leaves no rules rather than the previous
  // ones, and match then finds nothing.
  filters_ = {};
  keywords_ = {};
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
  keywords_ = RouterKeywords(filters_.rules);
  log_info("Loaded " + std::to_string(filters_.rules.size()) + " filters and " +
           std::to_string(filters_.project_paths.size()) + " project paths");
}

// One pass over the name and one over the text find every keyword of every rule; the rules are
// then read in file order, each keyword list in its own order, as a search per rule would.
std::optional<std::string> FilterMatcher::match(std::string_view file_name,
                                                std::string_view content) const {
  const RouterKeywords::Occurrences found = keywords_.scan(file_name, content);
  std::optional<FrontMatter> front;
  for (std::size_t r = 0; r < filters_.rules.size(); ++r) {
    const FilterRule& rule = filters_.rules[r];
    // Front matter is parsed only when a front matter rule with a field meets non-empty content,
    // and then once for all rules.
    if (rule.match == "frontmatter" && !rule.field.empty() && !content.empty()) {
      if (!front) front = read_front_matter(content);
      // A front matter hit returns before that rule's keywords are looked at.
      if (auto m = front_matter_target(rule, *front, RuleReading::FrontMatter::key_present))
        return m->target;
    }
    // One id per pattern, in order, so k also indexes rule.patterns for the log text.
    const std::vector<int>& keywords = keywords_.of_rule(r);
    for (std::size_t k = 0; k < keywords.size(); ++k) {
      const bool in_name = found.in_name[keywords[k]];
      if (!in_name && !found.in_content[keywords[k]]) continue;
      log_message(LogLevel::debug, "Matched '" + std::string(file_name) + "' to '" + rule.target +
                                       "' via " + (in_name ? "filename" : "content") +
                                       " pattern '" + rule.patterns[k] + "'");
      // The first rule in file order with any keyword in the name or content wins.
      return rule.target;
    }
  }
  return std::nullopt;
}

std::optional<std::string> FilterMatcher::get_project_path(const std::string& target) const {
  return project_path_for(filters_, target);
}

}  // namespace ostrel
