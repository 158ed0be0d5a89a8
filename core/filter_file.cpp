/*
 * Turns the inbox filter YAML into a FilterSet and pulls the front matter out of Markdown text,
 * both with yaml-cpp. read_filter_file reads the file through read_text_file, keeps a missing file
 * apart from a failed read, and hands the text to parse_filter_text, which checks the top level
 * and then reads the `filters` list rule by rule and the `project_paths` mapping. Every yaml-cpp
 * exception is turned into an error result, so callers see only a status and a message.
 */
#include "core/filter_file.h"

#include <yaml-cpp/yaml.h>

#include "core/file_io.h"
#include "core/paths.h"

namespace ostrel {

namespace {

std::string scalar_text(const YAML::Node& node) {
  // Absent keys and lists or mappings both read as an empty string, so only the has_ flags tell a
  // missing key apart.
  return node && node.IsScalar() ? node.Scalar() : std::string();
}

// A list of texts; entries that are not scalars are left out.
std::vector<std::string> scalar_list(const YAML::Node& node) {
  std::vector<std::string> out;
  if (!node || !node.IsSequence()) return out;
  for (const auto& item : node) {
    if (item.IsScalar()) out.push_back(item.Scalar());
  }
  return out;
}

FilterRule read_rule(const YAML::Node& node) {
  FilterRule rule;
  rule.match = scalar_text(node["match"]);
  YAML::Node patterns = node["patterns"];
  // Set from the node before non-scalar entries are dropped, so `patterns: []` or a list of
  // mappings still counts as present.
  rule.has_patterns = patterns && patterns.IsSequence();
  rule.patterns = scalar_list(patterns);
  YAML::Node pattern = node["pattern"];
  rule.has_pattern = pattern && pattern.IsScalar();
  rule.pattern = scalar_text(pattern);
  rule.contains = scalar_text(node["contains"]);
  rule.contains_any = scalar_list(node["contains_any"]);
  rule.field = scalar_text(node["field"]);
  rule.target = scalar_text(node["target"]);
  return rule;
}

FilterFileRead failure(std::string error) {
  FilterFileRead r;
  r.status = FilterFileStatus::error;
  r.error = std::move(error);
  return r;
}

}  // namespace

FilterFileRead parse_filter_text(std::string_view text) {
  YAML::Node root;
  try {
    // YAML::Load throws on a syntax error; its message becomes the error text.
    root = YAML::Load(std::string(text));
  } catch (const std::exception& e) {
    return failure(e.what());
  }
  // Empty text loads as a null document, reported as an error rather than as an empty set.
  if (!root || root.IsNull()) return failure("the file holds no YAML document");
  if (!root.IsMap()) return failure("the top level is not a mapping");

  FilterFileRead r;
  // Reading nodes below may throw as well, so the walk sits in its own try.
  try {
    YAML::Node filters = root["filters"];
    if (filters) {
      if (filters.IsNull()) return failure("'filters' has no value");
      if (!filters.IsSequence()) return failure("'filters' is not a list");
      for (const auto& item : filters) {
        // A rule that is not a mapping cannot say anything; it is passed over.
        if (item.IsMap()) r.filters.rules.push_back(read_rule(item));
      }
    }
    YAML::Node paths = root["project_paths"];
    if (paths) {
      if (paths.IsNull()) return failure("'project_paths' has no value");
      if (!paths.IsMap()) return failure("'project_paths' is not a mapping");
      for (const auto& entry : paths) {
        // An entry with a list or mapping as key or value is skipped without failing the file; a
        // name given twice is kept twice, in order.
        if (!entry.first.IsScalar() || !entry.second.IsScalar()) continue;
        r.filters.project_paths.emplace_back(entry.first.Scalar(), entry.second.Scalar());
      }
    }
  } catch (const std::exception& e) {
    return failure(e.what());
  }
  return r;
}

FilterFileRead read_filter_file(const fs::path& path) {
  TextRead text = read_text_file(path);
  // A missing file has no error text; the caller decides what its absence means.
  if (text.missing) {
    FilterFileRead r;
    r.status = FilterFileStatus::missing;
    return r;
  }
  if (!text.ok()) return failure(text.error);
  return parse_filter_text(text.content);
}

FrontMatter read_front_matter(std::string_view content) {
  FrontMatter out;
  // Text that does not begin with three dashes, empty text included, has no front matter.
  if (content.substr(0, 3) != "---") return out;
  // Lines after the first one, up to the closing "---".
  std::string block;
  bool closed = false;
  // Starts after the opening line; each pass takes one line and moves to the newline that ends it.
  size_t pos = content.find('\n');
  while (pos != std::string_view::npos) {
    size_t start = pos + 1;
    size_t end = content.find('\n', start);
    // The last line may lack a newline: a length of npos then takes the rest of the text.
    std::string_view line =
        content.substr(start, end == std::string_view::npos ? end : end - start);
    size_t a = line.find_first_not_of(" \t\r\f\v");
    size_t b = line.find_last_not_of(" \t\r\f\v");
    // A line holding only white space gives npos for a and is kept; a line of --- with blanks
    // around closes the block. Example: "---\ntitle: x\n---\n" gives the block "title: x\n".
    if (a != std::string_view::npos && line.substr(a, b - a + 1) == "---") {
      closed = true;
      break;
    }
    block.append(line);
    block += '\n';
    pos = end;
  }
  // Without a closing line nothing is returned, even when the lines would parse.
  if (!closed) return out;
  try {
    YAML::Node node = YAML::Load(block);
    if (!node.IsMap()) return out;
    for (const auto& entry : node) {
      if (!entry.first.IsScalar()) continue;
      const YAML::Node& value = entry.second;
      // A null, list or mapping value is stored as nullopt, so the key still shows as present.
      out[entry.first.Scalar()] =
          value.IsScalar() ? std::optional<std::string>(value.Scalar()) : std::nullopt;
    }
  } catch (const std::exception&) {
    // Malformed YAML gives an empty map, not an error.
    return {};
  }
  return out;
}

fs::path default_filters_path() {
  return home_dir() / ".claude" / "inbox-filters.yaml";
}

}  // namespace ostrel
