/*
 * Counts the name prefixes of the visible regular files directly in the inbox and turns the
 * frequent ones into ready-to-paste filename rules. Prefixes are ranked by count, cut to ten, and
 * then kept only when met at least twice and not already a target.
 */
#include "watcher/inbox_rules/filter_suggestions.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// "acme" of "acme_notes.md" or "acme-notes.v2.md"; "" when the stem has no "-" or "_".
std::string name_prefix(const fs::path& name) {
  // stem drops only the last extension, and "_" is read as "-", so "Beta_plan.md" gives "Beta".
  std::string stem = name.stem().string();
  std::replace(stem.begin(), stem.end(), '_', '-');
  std::size_t dash = stem.find('-');
  if (dash == std::string::npos) return "";
  return stem.substr(0, dash);
}

ojson suggestion(const std::string& prefix, int count) {
  const std::string pattern = prefix + "-*";
  ojson s = ojson::object();
  s["type"] = "filename";
  s["pattern"] = pattern;
  s["count"] = count;
  s["reason"] = std::to_string(count) + " items start with \"" + prefix + "-\"";
  s["yaml"] = "  - match: filename\n    pattern: \"" + pattern + "\"\n    target: " + prefix;
  return s;
}

}  // namespace

ojson filter_suggestions(const fs::path& inbox, const std::set<std::string>& existing_targets) {
  // Prefixes in the order first met, with their counts.
  std::vector<std::pair<std::string, int>> counts;
  std::error_code ec;
  // A missing or unreadable inbox sets ec and ends the loop, so a missing inbox gives an empty
  // list.
  for (fs::directory_iterator it(inbox, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path name = it->path().filename();
    if (name.string().starts_with(".")) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    // A name that begins with "-" gives no prefix to suggest.
    std::string prefix = name_prefix(name);
    if (prefix.empty()) continue;
    auto found = std::find_if(counts.begin(), counts.end(),
                              [&](const auto& c) { return c.first == prefix; });
    if (found == counts.end()) {
      counts.emplace_back(prefix, 1);
    } else {
      ++found->second;
    }
  }
  // stable_sort keeps first-met order among equal counts. The cut to ten comes before the filter,
  // so a prefix that is already a target still takes one of the ten places.
  std::stable_sort(counts.begin(), counts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (counts.size() > 10) counts.resize(10);
  ojson out = ojson::array();
  for (const auto& [prefix, count] : counts) {
    if (count >= 2 && !existing_targets.contains(prefix)) out.push_back(suggestion(prefix, count));
  }
  return out;
}

}  // namespace ostrel
