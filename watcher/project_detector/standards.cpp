/*
 * Parses the project standards file, caches the parsed list by file and modification time, and
 * checks each standard against a repository and the facts of its scan. parse_standards reads the
 * text line by line. A "### " heading sets the tier, a "- id: " line starts a standard, and the
 * following key lines fill it in. check_standard dispatches on the check name, and
 * compute_adherence tallies passes overall and for required standards, listing every failed one.
 */
#include "watcher/project_detector/standards.h"

#include <fnmatch.h>

#include <mutex>
#include <string_view>
#include <system_error>

#include "core/paths.h"
#include "core/utf8_text.h"
#include "watcher/project_detector/detector_io.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// The prefix match is exact and case-sensitive; the remainder is trimmed.
std::optional<std::string> value_after(std::string_view line, std::string_view prefix) {
  if (line.substr(0, prefix.size()) != prefix) return std::nullopt;
  return trim(line.substr(prefix.size()));
}

// paths must be a JSON array: invalid JSON gives an empty list, and non-string items are dropped.
std::vector<std::string> parse_paths(const std::string& text) {
  std::vector<std::string> out;
  auto json = parse_json(text);
  if (!json || !json->is_array()) return out;
  for (const auto& p : *json) {
    if (p.is_string()) out.push_back(p.get<std::string>());
  }
  return out;
}

}  // namespace

std::vector<Standard> parse_standards(std::string_view text) {
  std::vector<Standard> list;
  // The tier persists until the next recognised heading. "### Notes" after "### Required" keeps
  // "required", and a heading does not close the current standard, so key lines after it still
  // fill that standard.
  std::optional<std::string> tier;
  std::optional<Standard> current;
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    auto line =
        trim_view(text.substr(start, nl == std::string_view::npos ? text.npos : nl - start));
    start = nl == std::string_view::npos ? text.size() : nl + 1;

    // Lines are trimmed first, so indented keys such as "  path: .git" match.
    if (auto heading = value_after(line, "### ")) {
      auto t = to_lower_ascii(*heading);
      if (t == "required" || t == "recommended" || t == "optional") tier = t;
      continue;
    }
    if (auto id = value_after(line, "- id: ")) {
      // Ids before any tier heading are skipped, and so are the key lines after them, because
      // current is still empty.
      if (!tier) continue;
      // The previous standard is finished when the next id begins.
      if (current) list.push_back(std::move(*current));
      current = Standard{};
      current->id = *id;
      current->tier = *tier;
      continue;
    }
    if (!current) continue;
    if (auto v = value_after(line, "check: ")) {
      current->check = *v;
    } else if (auto v = value_after(line, "path: ")) {
      current->path = *v;
    } else if (auto v = value_after(line, "pattern: ")) {
      // Quotes are stripped only here: `"*.md"` becomes *.md.
      if (v->size() >= 2 && v->front() == '"' && v->back() == '"') *v = v->substr(1, v->size() - 2);
      current->pattern = *v;
    } else if (auto v = value_after(line, "field: ")) {
      current->field = *v;
    } else if (auto v = value_after(line, "label: ")) {
      current->label = *v;
    } else if (auto v = value_after(line, "paths: ")) {
      current->paths = parse_paths(*v);
    }
  }
  // The last standard has no following id to close it.
  if (current) list.push_back(std::move(*current));
  return list;
}

fs::path standards_file_path() {
  return home_dir() / ".claude" / "corvels-project-standards.md";
}

std::vector<Standard> get_standards() {
  return get_standards(standards_file_path());
}

std::vector<Standard> get_standards(const fs::path& file) {
  struct Cache {
    std::mutex mutex;
    fs::path file;
    std::optional<fs::file_time_type> mtime;
    std::vector<Standard> standards;
  };
  static Cache cache;

  std::error_code ec;
  // A missing or unstatable file gives an empty list and leaves the cache as it was.
  auto mtime = fs::last_write_time(file, ec);
  if (ec) return {};
  {
    std::lock_guard<std::mutex> lock(cache.mutex);
    // A hit needs both the same file and the same time; a copy of the cached list is returned.
    if (cache.mtime && *cache.mtime == mtime && cache.file == file) return cache.standards;
  }
  // Parsed outside the lock: two scans may parse at once, and either result may be kept.
  std::vector<Standard> parsed;
  // An unreadable file still caches an empty list under its time, so it is not retried until the
  // time changes.
  if (auto text = detector::read_utf8_lenient(file, detector::kSmallFileLimit)) {
    parsed = parse_standards(*text);
  }
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.file = file;
  cache.mtime = mtime;
  // When two parses race, the last writer's list is the one kept.
  cache.standards = parsed;
  return parsed;
}

namespace {

// A glob relative to `repo`: "*" skips hidden names, "**" is one level like "*".
bool glob_exists(const fs::path& repo, const std::string& pattern) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= pattern.size()) {
    auto slash = pattern.find('/', start);
    auto part =
        pattern.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty()) parts.push_back(part == "**" ? "*" : part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (parts.empty()) return false;
  std::vector<fs::path> current = {repo};
  for (const auto& part : parts) {
    std::vector<fs::path> next;
    bool magic = part.find_first_of("*?[") != std::string::npos;
    for (const auto& dir : current) {
      if (!magic) {
        std::error_code ec;
        // symlink_status makes a broken link count as present.
        if (fs::exists(fs::symlink_status(dir / part, ec))) next.push_back(dir / part);
        continue;
      }
      for (const auto& entry : detector::list_dir(dir)) {
        std::string name = entry.filename().string();
        // FNM_PERIOD keeps "*" from matching a leading dot; FNM_NOESCAPE makes a backslash
        // literal.
        if (::fnmatch(part.c_str(), name.c_str(), FNM_PERIOD | FNM_NOESCAPE) == 0) {
          next.push_back(entry);
        }
      }
    }
    current = std::move(next);
    // No survivors at any level means no match; otherwise some path matched every part.
    if (current.empty()) return false;
  }
  return true;
}

bool truthy(const ojson& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  // Null and any other type count as false.
  return false;
}

const ojson* fact(const ojson& facts, const std::optional<std::string>& name) {
  // A standard with no field, or facts that are not an object, gives no value.
  if (!name || !facts.is_object()) return nullptr;
  auto it = facts.find(*name);
  return it == facts.end() ? nullptr : &*it;
}

bool content_search(const fs::path& repo, const std::string& pattern) {
  for (const char* name : {"README.md", "CLAUDE.md", "package.json"}) {
    fs::path file = repo / name;
    if (!detector::exists(file)) continue;
    auto text = detector::read_utf8_lenient(file, detector::kLargeFileLimit);
    if (!text) continue;
    // The search is a case-sensitive substring match. An empty pattern is true once any of the
    // three files reads.
    if (pattern.empty() || text->find(pattern) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool check_standard(const Standard& s, const fs::path& repo, const ojson& facts) {
  // A missing or unknown check name fails.
  const std::string check = s.check.value_or("");
  // With no path, directory_exists checks the repository folder itself.
  if (check == "directory_exists") return detector::is_dir(s.path ? repo / *s.path : repo);
  if (check == "file_exists") return s.path && detector::is_file(repo / *s.path);
  // The default "*" passes when the repository has any entry without a leading dot.
  if (check == "glob_exists") return glob_exists(repo, s.pattern.value_or("*"));
  if (check == "file_exists_any") {
    if (!s.paths) return false;
    for (const auto& p : *s.paths) {
      if (detector::is_file(repo / p)) return true;
    }
    return false;
  }
  if (check == "field_nonzero") {
    const ojson* v = fact(facts, s.field);
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    // Only a true boolean or a positive number passes; strings fail.
    return v->is_number() && v->get<double>() > 0;
  }
  if (check == "field_nonempty" || check == "field_truthy") {
    const ojson* v = fact(facts, s.field);
    return v && truthy(*v);
  }
  if (check == "content_search") return content_search(repo, s.pattern.value_or(""));
  return false;
}

Adherence compute_adherence(const fs::path& repo, const ojson& facts) {
  return compute_adherence(repo, facts, get_standards());
}

Adherence compute_adherence(const fs::path& repo, const ojson& facts,
                            const std::vector<Standard>& standards) {
  Adherence a;
  for (const auto& s : standards) {
    // Tiers other than "required" count only toward the total.
    bool required = s.tier == "required";
    ++a.total;
    if (required) ++a.required_total;
    if (check_standard(s, repo, facts)) {
      ++a.score;
      if (required) ++a.required_met;
    } else {
      ojson m = ojson::object();
      m["id"] = s.id;
      // The label falls back to the id.
      m["label"] = s.label.value_or(s.id);
      m["tier"] = s.tier;
      a.missing.push_back(std::move(m));
    }
  }
  return a;
}

}  // namespace ostrel
