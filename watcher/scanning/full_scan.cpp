/*
 * Builds the repository registry. A full scan discovers repositories under the watch roots and the
 * extra projects, reads each one in parallel through the caller's `ScanReaders`, and can write
 * tech-stack names into the folders' tags. `rescan_changed` rebuilds only the folders that hold
 * changed paths and falls back on the full scan, by returning nothing, when a change cannot be
 * settled locally. Both keep discovery's order and reuse an unchanged record's shared pointer from
 * the current registry.
 */
#include "watcher/scanning/full_scan.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <unordered_map>
#include <unordered_set>

#include "core/log.h"
#include "core/time_text.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// The texts of a list field (absent: none).
std::vector<std::string> text_list(const ojson* list) {
  // A missing field or a non-array yields no texts, and elements that are not strings are skipped.
  std::vector<std::string> tags;
  if (!list || !list->is_array()) return tags;
  for (const ojson& t : *list) {
    if (t.is_string()) tags.push_back(t.get<std::string>());
  }
  return tags;
}

std::vector<std::string> sorted_unique(std::vector<std::string> tags) {
  // Sorts and drops duplicates: {"go", "c", "go"} becomes {"c", "go"}.
  std::sort(tags.begin(), tags.end());
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  return tags;
}

// The record `current` holds for `key` when the new one prints the same, so unchanged repositories
// keep one record across scans; otherwise the new one.
RecordPtr shared_record(ojson record, const std::string& key, const Registry* current) {
  // With no current registry the new record is always taken.
  RepoRecord fresh(std::move(record));
  if (current) {
    const RecordPtr* old = current->find_shared(key);
    if (old && (*old)->same_as(fresh)) return *old;
  }
  return std::make_shared<const RepoRecord>(std::move(fresh));
}

const RepoRecord* previous_record(const Registry& previous, const std::string& key,
                                  const std::string& resolved) {
  // The resolved path is tried before the scanned key, and an empty record is passed over so the
  // other key can still supply status and notes.
  for (const std::string* k : {&resolved, &key}) {
    const RepoRecord* record = previous.find(*k);
    if (record && !record->empty()) return record;
  }
  return nullptr;
}

// Completes a scan result into a registry record; nothing when the folder is gone.
std::optional<ojson> read_repository(const fs::path& repo, const ScanSettings& settings,
                                     const Registry& previous, const ScanReaders& readers) {
  // Nothing comes back when the reader finds nothing or returns something other than an object.
  std::optional<ojson> scanned = readers.scan_project(repo);
  if (!scanned || !scanned->is_object()) return std::nullopt;
  ojson& record = *scanned;
  const std::string resolved = json_string(record, "path", repo.string());

  if (const RepoRecord* old = previous_record(previous, repo.string(), resolved)) {
    // Status and notes carry over from the previous scan, defaulting to "active" and empty text;
    // without an earlier record the scanner's own values stay.
    record["status"] = json_string(*old, "status", "active");
    record["notes"] = json_string(*old, "notes", "");
  }
  // The epoch-seconds number becomes UTC text; a record without it gets the text for zero.
  record["last_modified"] =
      utc_timestamp_text(from_epoch_seconds(json_number(record, "last_modified", 0)));

  ojson project = readers.derive_project(repo, settings.watch_roots);
  const std::string project_path = json_string(project, "project_path");
  record["_project_id"] = json_string(project, "project_id");
  record["_project_name"] = json_string(project, "project_name");
  record["_project_path"] = project_path;

  // Tags of an enclosing project folder are merged in when the project is a different folder:
  // repository tags {"b"} and project tags {"a", "b"} become {"a", "b"}.
  if (!project_path.empty() && project_path != resolved && readers.read_tags) {
    std::vector<std::string> tags = text_list(json_member(record, "finder_tags"));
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
  // Repositories keep their first-found order; a key on the ignored list is skipped before it is
  // marked as seen, and repeats across roots and extra projects are kept once.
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
    // An extra project is searched with a maximum depth of 0.
    take(scan_directory_for_repos(project, 0, is_repo));
  }
  return paths;
}

namespace {

// Reading a repository waits on the file system more than on the processor, so a few readers
// more than the cores still gain; past that they only contend for the same folders.
std::size_t reader_count(std::size_t repositories) {
  // hardware_concurrency may report 0, hence the floor of 1. Eight cores give min(9, 4) = 4
  // readers, clamped to the repository count: two repositories get 2 readers and none gets 1.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(std::min(cores + 1, std::size_t{4}), 1,
                                 std::max<std::size_t>(repositories, 1));
}

}  // namespace

Registry build_registry(const ScanSettings& settings, const Registry& previous,
                        const ScanReaders& readers, const Registry* current) {
  // Progress is reported as 0 of n first, then after each repository.
  const std::vector<fs::path> repos = discover_repositories(settings, readers.is_repo);
  if (readers.progress) readers.progress(0, repos.size());

  // Repositories are read in parallel into their own slots, so the registry keeps discovery's
  // order whichever reader finishes first.
  std::vector<RecordPtr> records(repos.size());
  // `next` hands out indices, so each repository is read by exactly one thread; `done` counts
  // finished ones for progress.
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::atomic<bool> stopped{false};
  auto read_some = [&] {
    // The atomic increment gives each thread a distinct index; a thread stops once its index
    // passes the end.
    for (std::size_t i = next++; i < repos.size(); i = next++) {
      // Each thread checks the stop request before each repository and quits on its own; the flag
      // lets the caller throw after all have joined.
      if (readers.stopping && readers.stopping()) {
        stopped = true;
        return;
      }
      try {
        if (std::optional<ojson> record = read_repository(repos[i], settings, previous, readers)) {
          records[i] = shared_record(std::move(*record), repos[i].string(), current);
        }
      } catch (const std::exception& e) {
        // One unreadable repository must not cost the user every other one.
        log_error("Error scanning " + repos[i].string() + ": " + e.what());
      }
      // Failed or empty repositories count as done too, so progress still reaches n of n.
      const std::size_t scanned = ++done;
      if (readers.progress) readers.progress(scanned, repos.size());
    }
  };
  {
    // The calling thread is one of the readers, so helpers start from k = 1; the jthreads join at
    // the end of this block, before `records` is read.
    std::vector<std::jthread> helpers;
    for (std::size_t k = 1; k < reader_count(repos.size()); ++k) {
      try {
        helpers.emplace_back(read_some);
      } catch (const std::system_error& e) {
        // Fewer readers only make the scan slower.
        log_warning(std::string("Scanning with fewer threads: ") + e.what());
        break;
      }
    }
    read_some();
  }
  // A stopped scan throws away everything it read.
  if (stopped) throw ScanStopped();

  std::vector<Registry::Entry> entries;
  entries.reserve(repos.size());
  for (std::size_t i = 0; i < repos.size(); ++i) {
    // Slots left empty by an unreadable folder or an exception are left out.
    if (records[i]) entries.push_back({repos[i].string(), std::move(records[i])});
  }
  return Registry(std::move(entries));
}

std::optional<Registry> sync_tech_stack_tags(const Registry& registry, const ScanReaders& readers) {
  // Returns nothing without a tag writer or when no record changed, so the caller keeps its
  // registry.
  if (!readers.write_tags) return std::nullopt;
  std::vector<Registry::Entry> updated = registry.entries();
  bool changed = false;
  for (auto& [key, shared] : updated) {
    const RepoRecord& record = *shared;
    const ojson* stack = record.get("tech_stack");
    if (!stack || !stack->is_array() || stack->empty()) continue;
    // Stack names missing from the tags are appended: tags {"web"} and stack {"rust", "web"} write
    // {"web", "rust"} and store the sorted {"rust", "web"}.
    std::vector<std::string> tags = text_list(record.get("finder_tags"));
    const std::size_t before = tags.size();
    for (const ojson& name : *stack) {
      if (!name.is_string()) continue;
      const std::string n = name.get<std::string>();
      if (std::find(tags.begin(), tags.end(), n) == tags.end()) tags.push_back(n);
    }
    // Nothing new to add, so the folder is not written.
    if (tags.size() == before) continue;
    const std::string folder = json_string(record, "path", key);
    // A failed write leaves the record as it was.
    if (!readers.write_tags(folder, tags)) continue;
    std::sort(tags.begin(), tags.end());
    ojson tagged = record.to_json();
    tagged["finder_tags"] = tags;
    shared = std::make_shared<const RepoRecord>(std::move(tagged));
    changed = true;
  }
  if (!changed) return std::nullopt;
  return Registry(std::move(updated));
}

std::size_t count_projects(const Registry& registry) {
  std::set<std::string> ids;
  for (const auto& [key, record] : registry.items()) {
    // Records without a project id all count together as one "unknown" project.
    ids.insert(json_string(record, "_project_id", "unknown"));
  }
  return ids.size();
}

namespace {

std::string root_text(const fs::path& root) {
  std::string text = root.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool is_under(std::string_view path, std::string_view folder) {
  // The slash check keeps "/a/bc" from counting as under "/a/b".
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

bool is_at_or_under(std::string_view path, std::string_view folder) {
  return path == folder || is_under(path, folder);
}

bool discovery_passes_over(std::string_view name) {
  // Hidden names are passed over except the ".in" inbox, as are the names discovery skips.
  return (!name.empty() && name[0] == '.' && name != ".in") || is_discovery_skip_name(name);
}

// The folder whose discovery a change asks for.
struct ChangedFolder {
  // Where rediscovery starts, with its depth below the root so the remaining depth budget can be
  // computed.
  std::string path;
  int depth = 0;       // below its root
  bool owner = false;  // a registered repository: read it again even when it stays
};

enum class Locate { folder, nothing, full_scan };

// Walks from the root down to the changed path as discovery would: the first registered
// repository on the way owns the change; a folder discovery never enters makes it irrelevant.
Locate locate_change(const std::string& root, const std::string& path, int max_depth,
                     const Registry& current, const RepoTest& is_repo, ChangedFolder& out) {
  // Expects `path` to lie strictly under `root`; an empty component, as from a doubled slash,
  // cannot be placed and asks for a full scan.
  std::vector<std::string_view> names;
  std::string_view rest = std::string_view(path).substr(root.size() + 1);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    names.push_back(rest.substr(0, slash));
    if (names.back().empty()) return Locate::full_scan;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  // A root whose own name discovery skips holds nothing to find.
  if (names.empty() || is_discovery_skip_name(fs::path(root).filename().string()))
    return names.empty() ? Locate::full_scan : Locate::nothing;
  std::string at = root;
  // `at` is the root plus the first `depth` names. Trace with max depth 3, root /h/D, path
  // /h/D/acme/web/src/x and /h/D/acme/web registered: depth 0 and 1 find nothing, depth 2 reaches
  // the registered folder, which becomes the owner at depth 2.
  for (std::size_t depth = 0;; ++depth) {
    if (depth > 0 && discovery_passes_over(names[depth - 1])) return Locate::nothing;
    if (current.contains(at)) {
      out = {at, static_cast<int>(depth), true};
      return Locate::folder;
    }
    // The changed entry's parent is reached: rediscover that folder; /h/D/new gives /h/D at depth
    // 0.
    if (depth + 1 == names.size()) {
      out = {at, static_cast<int>(depth), false};
      return Locate::folder;
    }
    if (static_cast<int>(depth) >= max_depth) return Locate::nothing;
    // An unregistered repository on the way cannot be settled here, so the full scan decides.
    if (is_repo(at)) return Locate::full_scan;
    at += '/';
    at += names[depth];
  }
}

bool path_order(const std::pair<std::size_t, fs::path>& a,
                const std::pair<std::size_t, fs::path>& b) {
  // Orders by root index first, then by path within the root.
  return a.first != b.first ? a.first < b.first : a.second < b.second;
}

}  // namespace

std::optional<Registry> rescan_changed(const ScanSettings& settings, const Registry& current,
                                       const std::vector<fs::path>& changed,
                                       const ScanReaders& readers) {
  // Nothing is returned, asking for a full scan, for an empty or "/" root, nested roots, a change
  // outside every root or on a root itself, a change needing a full scan, or a changed folder
  // holding an extra project; the current registry is returned when no change matters.
  std::vector<std::string> roots;
  for (const fs::path& root : settings.watch_roots) roots.push_back(root_text(root));
  for (const std::string& a : roots) {
    if (a.empty() || a == "/") return std::nullopt;
    for (const std::string& b : roots) {
      // Addresses are compared, so two entries with the same text count as nested too: roots /a
      // and /a/b, or /a twice, both fall back.
      if (&a != &b && is_at_or_under(b, a)) return std::nullopt;
    }
  }
  auto root_of = [&roots](std::string_view path) {
    for (std::size_t i = 0; i < roots.size(); ++i) {
      if (is_at_or_under(path, roots[i])) return i;
    }
    // roots.size() means no root holds the path.
    return roots.size();
  };

  std::vector<ChangedFolder> folders;
  for (const fs::path& p : changed) {
    const std::string path = p.string();
    const std::size_t r = root_of(path);
    if (r == roots.size() || path == roots[r]) return std::nullopt;
    ChangedFolder folder;
    switch (locate_change(roots[r], path, settings.max_depth, current, readers.is_repo, folder)) {
      case Locate::full_scan:
        return std::nullopt;
      case Locate::nothing:
        continue;
      case Locate::folder:
        break;
    }
    for (const fs::path& extra : settings.extra_projects) {
      // A changed folder that holds an extra project is left to the full scan.
      if (is_at_or_under(root_text(extra), folder.path)) return std::nullopt;
    }
    folders.push_back(std::move(folder));
  }
  // No change touches a folder discovery enters, so the current registry stands.
  if (folders.empty()) return current;

  // An outer folder's discovery covers every folder below it.
  std::sort(folders.begin(), folders.end(), [](const ChangedFolder& a, const ChangedFolder& b) {
    // Sorting by path puts an ancestor before folders below it; for equal paths the owner comes
    // first, so the dedupe keeps the entry that rereads the registered repository.
    return a.path != b.path ? a.path < b.path : a.owner > b.owner;
  });
  std::vector<ChangedFolder> outer;
  for (ChangedFolder& f : folders) {
    // Each folder is compared only with the last one kept.
    if (!outer.empty() && is_at_or_under(f.path, outer.back().path)) continue;
    outer.push_back(std::move(f));
  }

  const std::unordered_set<std::string> hidden(settings.ignored.begin(), settings.ignored.end());
  std::unordered_set<std::string> dropped;  // keys below a changed folder
  std::vector<Registry::Entry> read;        // records read again or for the first time
  for (const ChangedFolder& folder : outer) {
    for (const Registry::Entry& entry : current.entries()) {
      // Every current record at or under the folder is dropped first; a folder that is no longer a
      // directory is not searched, so its repositories leave the registry.
      if (is_at_or_under(entry.key, folder.path)) dropped.insert(entry.key);
    }
    std::error_code ec;
    if (!fs::is_directory(folder.path, ec)) continue;
    for (fs::path& repo :
         scan_directory_for_repos(folder.path, settings.max_depth - folder.depth, readers.is_repo)) {
      std::string key = repo.string();
      if (hidden.count(project_list_key(repo))) continue;
      const RecordPtr* kept = current.find_shared(key);
      // Records still found are reused, except the owner's own, which is read again because the
      // change lay inside it; new repositories are read with the current registry supplying status
      // and notes.
      if (kept && !(folder.owner && key == folder.path)) {
        read.push_back({std::move(key), *kept});
        continue;
      }
      try {
        std::optional<ojson> record = read_repository(repo, settings, current, readers);
        if (record) {
          RecordPtr shared = shared_record(std::move(*record), key, &current);
          read.push_back({std::move(key), std::move(shared)});
        }
      } catch (const std::exception& e) {
        log_error("Error scanning " + key + ": " + e.what());
      }
    }
  }

  if (settings.sync_tags && readers.write_tags && !read.empty()) {
    if (std::optional<Registry> tagged = sync_tech_stack_tags(Registry(read), readers)) {
      // Every key of `read` is in the tagged registry, since it was built from `read`.
      for (auto& [key, record] : read) record = *tagged->find_shared(key);
    }
  }

  // The full scan's order: roots in their order, then paths in order within a root (discovery
  // visits children sorted); records outside the roots (added folders) keep their place last.
  std::vector<Registry::Entry> entries;
  // Trace: current [/r/a, /r/c] with /r/b read gives /r/a, /r/b, /r/c; read entries are emitted
  // before the first kept current entry that sorts after them, and leftovers go last.
  entries.reserve(current.size() + read.size());
  std::unordered_set<std::string> replaced;
  for (auto& [key, record] : read) replaced.insert(key);
  auto order_of = [&root_of](const std::string& key) {
    return std::pair<std::size_t, fs::path>(root_of(key), fs::path(key));
  };
  std::stable_sort(read.begin(), read.end(), [&order_of](const auto& a, const auto& b) {
    return path_order(order_of(a.key), order_of(b.key));
  });
  auto r = read.begin();
  for (const Registry::Entry& entry : current.entries()) {
    // Records found again are placed from `read`, in order.
    if (dropped.count(entry.key) || replaced.count(entry.key)) continue;
    while (r != read.end() && path_order(order_of(r->key), order_of(entry.key))) {
      entries.push_back(std::move(*r++));
    }
    entries.push_back(entry);
  }
  for (; r != read.end(); ++r) entries.push_back(std::move(*r));
  return Registry(std::move(entries));
}

Registry scan_registry(const ScanSettings& settings, const Registry& previous,
                       const ScanReaders& readers, const Registry* current) {
  // The full scan, then the tag sync when enabled; the tagged registry is returned only when a
  // folder's tags changed.
  Registry registry = build_registry(settings, previous, readers, current);
  if (settings.sync_tags) {
    if (std::optional<Registry> tagged = sync_tech_stack_tags(registry, readers)) {
      return std::move(*tagged);
    }
  }
  return registry;
}

}  // namespace ostrel
