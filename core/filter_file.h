#pragma once
// The inbox filter file: the user's routing rules and the folder of each project.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel {

namespace fs = std::filesystem;

// One rule as written. Keys of the wrong YAML type read as absent.
struct FilterRule {
  std::string match;                      // "patterns", "filename", "content", "frontmatter" or ""
  std::vector<std::string> patterns;      // keywords (patterns rules; any rule may carry them)
  std::string pattern;                    // wildcard (filename rules)
  std::string contains;                   // one keyword (content rules)
  std::vector<std::string> contains_any;  // several keywords (content rules)
  std::string field;                      // front matter key (frontmatter rules)
  std::string target;                     // project name, or "_from_field"
  bool has_patterns = false;              // the rule has a `patterns` list (possibly empty)
  bool has_pattern = false;               // the rule has a `pattern` text
};

struct FilterSet {
  std::vector<FilterRule> rules;
  // Target name to project folder, in file order; the folder text is taken as written.
  std::vector<std::pair<std::string, std::string>> project_paths;
};

enum class FilterFileStatus { ok, missing, error };

struct FilterFileRead {
  FilterFileStatus status = FilterFileStatus::ok;
  FilterSet filters;  // empty unless ok
  std::string error;  // why it could not be used (status error)
};

// Reads and parses the filter file. An empty document, a top level that is not a mapping, or a
// `filters` or `project_paths` key with an empty value is an error; a missing key is not.
FilterFileRead read_filter_file(const fs::path& path);
// The same for text already in memory.
FilterFileRead parse_filter_text(std::string_view text);

// Front matter value: the text of a scalar, nullopt for null or a list/mapping.
using FrontMatter = std::map<std::string, std::optional<std::string>>;

// The front matter block of a Markdown text: only when the text begins with "---" and a later
// line is "---" (surrounding white space ignored). Nothing when empty, unparsable or no mapping.
FrontMatter read_front_matter(std::string_view content);

// "~/.claude/inbox-filters.yaml" under the home folder.
fs::path default_filters_path();

}  // namespace ostrel
