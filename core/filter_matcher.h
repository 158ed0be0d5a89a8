#pragma once
// Deterministic routing: which project an item belongs to by the rules of the filter file.
//
// One matcher serves three callers that read the same rules differently (see RuleReading): the
// router's routing pass, the watcher's filters over the primary inbox, and its desktop filters.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/filter_file.h"
#include "core/keyword_automaton.h"

namespace ostrel {

// How a caller reads the rule keys.
struct RuleReading {
  // true: a rule is of the kind its `match` names (inferred from `patterns` or `pattern` when
  // absent) and only that kind's keys count. false: front matter rules by `match`, then the
  // `patterns` list of any rule with a target; "filename" and "content" rules are ignored.
  bool by_kind = true;
  enum class FrontMatter {
    off,          // front matter rules never match
    key_present,  // a fixed target matches when the key is there, whatever its value
    value_set,    // the key's value must be set: not null, empty, false or 0
  };
  FrontMatter front_matter = FrontMatter::value_set;
  // Names, content and keywords in Unicode NFKC with white-space runs as one blank.
  bool normalise = false;
  // "content" and "patterns" rules may match a folder (by its name).
  bool keywords_on_folders = true;
};

// The router: keyword lists on any rule, front matter keys by presence, normalised text.
RuleReading router_reading();
// The watcher over the primary inbox: every kind, wider than the router's.
RuleReading inbox_reading();
// The watcher over the folder connectors: no front matter, keyword kinds on regular files only.
RuleReading desktop_reading();

// One item to match, under one reading. The content is read at first need and kept for the
// other rules.
class MatchItem {
 public:
  MatchItem(std::string name, bool is_regular_file, std::function<std::string()> read_content);
  // An item whose content is already at hand (a regular file).
  MatchItem(std::string name, std::string content);

  const std::string& name() const { return name_; }
  bool is_regular_file() const { return regular_; }
  const std::string& content();
  // Lower-cased (and normalised, when `normalise`), worked out once.
  const std::string& folded_name(bool normalise);
  const std::string& folded_content(bool normalise);
  const FrontMatter& front_matter();

 private:
  std::string name_;
  bool regular_;
  std::function<std::string()> read_;
  std::optional<std::string> content_;
  std::optional<std::string> folded_name_, folded_content_;
  std::optional<FrontMatter> front_;
};

struct RuleMatch {
  std::string target;    // as the rule names it; may be empty (the caller passes on)
  std::string keyword;   // the keyword that occurred, for keyword rules
  bool in_name = false;  // the keyword occurred in the name (not only in the content)
};

// Whether `rule` matches the item under `reading`, and with which target.
std::optional<RuleMatch> match_rule(const FilterRule& rule, MatchItem& item,
                                    const RuleReading& reading);

// The watcher's reading of an item's content: empty for a folder, a file over 100000 bytes or
// anything unreadable; otherwise the text with invalid UTF-8 replaced.
std::string read_item_content(const fs::path& path);
inline constexpr std::size_t kMaxMatchedContentBytes = 100000;

// The form the router compares names, texts and keywords in: Unicode NFKC, every run of white
// space as one blank, trimmed, then Unicode lower-case mapping. Equal to
// unicode_lower(normalise_whitespace(text)), with words of plain ASCII done without ICU.
std::string fold_rule_text(std::string_view text);

// True when every byte is below 0x80.
bool is_ascii(std::string_view text);

// The keyword lists the router reads (every rule with a target and `patterns`), folded and
// compiled together, so that a note's name and text are each scanned once for all rules.
class RouterKeywords {
 public:
  RouterKeywords() = default;
  explicit RouterKeywords(const std::vector<FilterRule>& rules);

  struct Occurrences {
    std::vector<char> in_name, in_content;  // by keyword id
  };
  // Which keywords occur in a name and a text, each compared in its folded form. An empty text
  // holds no keyword (the empty keyword counts as found in the name).
  Occurrences scan(std::string_view name, std::string_view content) const;
  // The keyword ids of rule `rule`, in list order; none for a rule the router reads no keywords of.
  const std::vector<int>& of_rule(std::size_t rule) const { return by_rule_[rule]; }

 private:
  void mark(std::string_view text, std::vector<char>& found) const;

  std::vector<std::vector<int>> by_rule_;
  KeywordAutomaton automaton_;
};

class FilterMatcher {
 public:
  explicit FilterMatcher(fs::path filters_path = default_filters_path());

  // Reads the filter file again; a file that cannot be used leaves no rules and no paths.
  void load_filters();

  // The router's target for a file name (without folder) and its content: first matching rule.
  std::optional<std::string> match(std::string_view file_name, std::string_view content) const;

  // The project folder written for `target`, if any.
  std::optional<std::string> get_project_path(const std::string& target) const;

  const fs::path& filters_path() const { return filters_path_; }
  const FilterSet& filters() const { return filters_; }

 private:
  fs::path filters_path_;
  FilterSet filters_;
  RouterKeywords keywords_;  // compiled from filters_ whenever it is loaded
};

// The project folder written for `target` in a filter set (the later of two entries), if any.
std::optional<std::string> project_path_for(const FilterSet& filters, const std::string& target);

}  // namespace ostrel
