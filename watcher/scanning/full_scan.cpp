#include "watcher/scanning/full_scan.h"

#include <algorithm>
#include <exception>
#include <set>
#include <unordered_set>

#include "core/log.h"
#include "core/time_text.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> tag_list(const ojson& record) {
  std::vector<std::string> tags;
  auto it = record.find("finder_tags");
  if (it == record.end() || !it->is_array()) return tags;
  for (const ojson& t : *it) {
    if (t.is_string()) tags.push_back(t.get<std::string>());
  }
  return tags;
}

std::vector<std::string> sorted_unique(std::vector<std::string> tags) {
  std::sort(tags.begin(), tags.end());
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  return tags;
}

const ojson* previous_record(const ojson& previous, const std::string& key,
                             const std::string& resolved) {
  if (!previous.is_object()) return nullptr;
  for (const std::string* k : {&resolved, &key}) {
    auto it = previous.find(*k);
    if (it != previous.end() && it->is_object()) return &*it;
  }
  return nullptr;
}

// Completes a scan result into a registry record; nothing when the folder is gone.
std::optional<ojson> read_repository(const fs::path& repo, const ScanSettings& settings,
                                     const ojson& previous, const ScanReaders& readers) {
  std::optional<ojson> scanned = readers.scan_project(repo);
  if (!scanned || !scanned->is_object()) return std::nullopt;
  ojson& record = *scanned;
  const std::string resolved = json_string(record, "path", repo.string());

  if (const ojson* old = previous_record(previous, repo.string(), resolved)) {
    record["status"] = json_string(*old, "status", "active");
    record["notes"] = json_string(*old, "notes", "");
  }
  record["last_modified"] =
      utc_timestamp_text(from_epoch_seconds(json_number(record, "last_modified", 0)));

  ojson project = readers.derive_project(repo, settings.watch_roots);
  const std::string project_path = json_string(project, "project_path");
  record["_project_id"] = json_string(project, "project_id");
  record["_project_name"] = json_string(project, "project_name");
  record["_project_path"] = project_path;

  if (!project_path.empty() && project_path != resolved && readers.read_tags) {
    std::vector<std::string> tags = tag_list(record);
    for (std::string& t : readers.read_tags(project_path)) tags.push_back(std::move(t));
    record["finder_tags"] = sorted_unique(std::move(tags));
  }
  return std::move(record);
}

}  // namespace

ScanSettings scan_settings(const WatcherSettings& settings) {
  ScanSettings s;
  s.watch_roots = settings.watch_roots;
  s.max_depth = settings.max_depth;
  s.sync_tags = settings.sync_tags;
  s.extra_projects = settings.extra_projects;
  s.ignored = settings.ignored_projects;
  return s;
}

std::vector<fs::path> discover_repositories(const ScanSettings& settings, const RepoTest& is_repo) {
  std::vector<fs::path> paths;
  std::unordered_set<std::string> seen;
  const std::unordered_set<std::string> hidden(settings.ignored.begin(), settings.ignored.end());
  auto take = [&](std::vector<fs::path> found) {
    for (fs::path& p : found) {
      const std::string key = project_list_key(p);
      if (hidden.count(key)) continue;
      if (seen.insert(key).second) paths.push_back(std::move(p));
    }
  };
  for (const fs::path& root : settings.watch_roots) {
    log_info("Scanning: " + root.string());
    take(scan_directory_for_repos(root, settings.max_depth, is_repo));
  }
  for (const fs::path& project : settings.extra_projects) {
    take(scan_directory_for_repos(project, 0, is_repo));
  }
  return paths;
}

ojson build_registry(const ScanSettings& settings, const ojson& previous,
                     const ScanReaders& readers) {
  ojson registry = ojson::object();
  for (const fs::path& repo : discover_repositories(settings, readers.is_repo)) {
    try {
      std::optional<ojson> record = read_repository(repo, settings, previous, readers);
      if (record) registry[repo.string()] = std::move(*record);
    } catch (const std::exception& e) {
      // One unreadable repository must not cost the user every other one.
      log_error("Error scanning " + repo.string() + ": " + e.what());
    }
  }
  return registry;
}

std::optional<ojson> sync_tech_stack_tags(const ojson& registry, const ScanReaders& readers) {
  if (!readers.write_tags) return std::nullopt;
  ojson updated = registry;
  bool changed = false;
  for (auto& [key, record] : updated.items()) {
    auto stack = record.find("tech_stack");
    if (stack == record.end() || !stack->is_array() || stack->empty()) continue;
    std::vector<std::string> tags = tag_list(record);
    const std::size_t before = tags.size();
    for (const ojson& name : *stack) {
      if (!name.is_string()) continue;
      const std::string n = name.get<std::string>();
      if (std::find(tags.begin(), tags.end(), n) == tags.end()) tags.push_back(n);
    }
    if (tags.size() == before) continue;
    const std::string folder = json_string(record, "path", key);
    if (!readers.write_tags(folder, tags)) continue;
    std::sort(tags.begin(), tags.end());
    record["finder_tags"] = tags;
    changed = true;
  }
  if (!changed) return std::nullopt;
  return updated;
}

std::size_t count_projects(const ojson& registry) {
  std::set<std::string> ids;
  for (const auto& [key, record] : registry.items()) {
    ids.insert(json_string(record, "_project_id", "unknown"));
  }
  return ids.size();
}

ojson scan_registry(const ScanSettings& settings, const ojson& previous,
                    const ScanReaders& readers) {
  ojson registry = build_registry(settings, previous, readers);
  if (settings.sync_tags) {
    if (std::optional<ojson> tagged = sync_tech_stack_tags(registry, readers)) {
      return std::move(*tagged);
    }
  }
  return registry;
}

}  // namespace ostrel
