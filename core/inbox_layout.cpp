/*
 * Maps tasks in a repository's .in inbox to a readiness and a roadmap, taken from a task's own
 * metadata when present and otherwise from the folders it sits in. listing_keys fixes which
 * folders are walked and in what order. count_pending_tasks and scan_inbox_items walk those
 * folders the same way, skipping the listed subfolders themselves and any excluded entries; the
 * first tallies tasks and the second describes each one. reorganise_inbox first gathers the
 * inbox's .md files, then moves each to the folder target_folder_for_task names, and finally
 * removes known subfolders left empty. Within a folder, entries are visited in byte order of their
 * names.
 */
#include "core/inbox_layout.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

#include "core/file_io.h"
#include "core/glob.h"
#include "core/paths.h"
#include "core/time_text.h"
#include "core/utf8_text.h"

namespace ostrel {

namespace {

const std::array<std::string_view, 4> kReadinessSubfolders = {"auto-refined", "refined", "built",
                                                              "checked"};

bool is_readiness_subfolder(std::string_view name) {
  return std::find(kReadinessSubfolders.begin(), kReadinessSubfolders.end(), name) !=
         kReadinessSubfolders.end();
}

// Filesystem errors read as false, here and in is_dir, so a vanished or unreadable entry is
// treated as absent.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Returns 0 on any error, which count_pending_tasks then sees as a very old file.
double mtime_seconds(const fs::path& p) {
  std::error_code ec;
  auto t = fs::last_write_time(p, ec);
  if (ec) return 0;
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration<double>(sys.time_since_epoch()).count();
}

// Metadata of a task whose text is `meta_file` and which lies at `location`.
ResolvedMetadata resolve_at(const fs::path& meta_file, const fs::path& location) {
  // Values found by parse_task_metadata win; the folder supplies only a missing readiness or
  // roadmap. For a task folder, meta_file is its README.md while location is the folder itself, so
  // the folder's own parents decide.
  auto raw = parse_task_metadata(meta_file);
  auto folder = infer_metadata_from_folder(location);
  ResolvedMetadata out;
  out.readiness = raw.readiness.value_or(folder.readiness);
  out.roadmap = raw.roadmap.value_or(folder.roadmap);
  out.refined = std::move(raw.refined);
  out.done_when = std::move(raw.done_when);
  out.broadcast_id = std::move(raw.broadcast_id);
  return out;
}

// Entry names of a folder sorted by their bytes; empty when it cannot be listed.
std::vector<fs::path> sorted_entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    // An error partway through the listing keeps the entries read so far.
    if (ec) break;
    out.push_back(it->path());
  }
  // Sorted by the raw filename bytes, so every walk runs in the same order whatever order the
  // directory returns.
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });
  return out;
}

struct FolderKey {
  std::string key;  // as listed ("unrefined", "refined", ...; roadmap keys: "now", "now/refined")
  fs::path dir;
  bool roadmap = false;  // listed under a roadmap key
};

// The folders listed (with `feedback_dir`) or counted (without), in their order.
std::vector<FolderKey> listing_keys(const fs::path& in_dir,
                                    const std::optional<fs::path>& feedback_dir) {
  // Counting adds now and next as plain folders; listing adds the feedback folder as ux-issues
  // instead.
  const bool for_counting = !feedback_dir;
  std::vector<FolderKey> keys;
  keys.push_back({"unrefined", in_dir, false});
  for (const char* name :
       {"auto-refined", "refined", "later", "validate", "checked", "built", "closed"}) {
    keys.push_back({name, in_dir / name, false});
  }
  if (for_counting) {
    keys.push_back({"now", in_dir / "now", false});
    keys.push_back({"next", in_dir / "next", false});
  } else {
    keys.push_back({"ux-issues", *feedback_dir, false});
  }
  // Each roadmap folder that exists adds its readiness subfolders as roadmap keys. Example for
  // listing with .in/now present: ..., "ux-issues", "now", "now/auto-refined", "now/refined",
  // "now/built", "now/checked". later itself is already listed above, so it adds only its
  // subfolders.
  for (const char* roadmap : {"now", "next", "later"}) {
    fs::path rdir = in_dir / roadmap;
    if (!is_dir(rdir)) continue;
    if (!for_counting && std::string_view(roadmap) != "later") {
      keys.push_back({roadmap, rdir, true});
    }
    for (auto sub : kReadinessSubfolders) {
      keys.push_back({std::string(roadmap) + "/" + std::string(sub), rdir / sub, true});
    }
  }
  return keys;
}

// Whether an entry of a listed folder is passed over before the exclusion test.
bool skipped_folder(const FolderKey& key, const fs::path& entry) {
  std::string name = entry.filename().string();
  // Keeps folders that are listed in their own right from also being read as tasks: known
  // subfolders in the inbox root, and readiness subfolders under now and next. Other folders fall
  // through to is_excluded_inbox_item.
  if (key.key == "unrefined") return is_known_inbox_subfolder(name) && is_dir(entry);
  if (key.key == "now" || key.key == "next") return is_readiness_subfolder(name) && is_dir(entry);
  return false;
}

}  // namespace

// Also the order in which reorganise_inbox collects files and removes empty folders.
const std::vector<std::string>& known_inbox_subfolders() {
  static const std::vector<std::string> names = {
      "later", "refined", "next", "built", "now", "validate", "closed", "auto-refined", "checked"};
  return names;
}

bool is_known_inbox_subfolder(std::string_view name) {
  const auto& names = known_inbox_subfolders();
  return std::find(names.begin(), names.end(), name) != names.end();
}

FolderMetadata infer_metadata_from_folder(const fs::path& path) {
  auto from_map = [](const std::string& name) -> std::optional<FolderMetadata> {
    if (name == "auto-refined") return FolderMetadata{"auto-refined", "now"};
    if (name == "refined") return FolderMetadata{"refined", "now"};
    // A checked task keeps its readiness: reading it as built would move it back on the next
    // reorganisation.
    if (name == "checked") return FolderMetadata{"checked", "now"};
    if (name == "validate" || name == "built") return FolderMetadata{"built", "now"};
    if (name == "closed") return FolderMetadata{"closed", "closed"};
    if (name == "later") return FolderMetadata{"unrefined", "later"};
    return std::nullopt;
  };
  // The readiness comes from the parent's name, and the roadmap comes from the grandparent when
  // that is a valid roadmap. Example: a file in validate/ reads as built, like one in built/; a
  // file whose parent is neither mapped nor a roadmap is unrefined on now.
  fs::path parent_path = path.lexically_normal().parent_path();
  std::string parent = parent_path.filename().string();
  std::string grandparent = parent_path.parent_path().filename().string();
  auto mapped = from_map(parent);
  if (mapped && is_valid_roadmap(grandparent)) return {mapped->readiness, grandparent};
  if (mapped) return *mapped;
  if (is_valid_roadmap(parent)) return {"unrefined", parent};
  return {"unrefined", "now"};
}

ResolvedMetadata resolve_task_metadata(const fs::path& file) {
  return resolve_at(file, file);
}

// A name matching any pattern is excluded, and so is any folder without a regular README.md, which
// is what makes a folder a task.
bool is_excluded_inbox_item(const fs::path& entry, const std::vector<std::string>& patterns) {
  std::string name = entry.filename().string();
  for (const auto& p : patterns) {
    if (glob_match(p, name)) return true;
  }
  return is_dir(entry) && !is_regular(entry / "README.md");
}

fs::path target_folder_for_task(const fs::path& in_dir, const std::string& readiness,
                                const std::string& roadmap, const std::string& mode) {
  // closed wins in every mode. Example: readiness refined with roadmap next gives .in/next/refined
  // in roadmap mode and .in/refined in readiness mode; an unknown mode gives the inbox root.
  if (readiness == "closed" || roadmap == "closed") return in_dir / "closed";
  if (mode == "readiness") return readiness == "unrefined" ? in_dir : in_dir / readiness;
  if (mode == "roadmap") {
    return readiness == "unrefined" ? in_dir / roadmap : in_dir / roadmap / readiness;
  }
  return in_dir;
}

ReorganiseResult reorganise_inbox(const fs::path& repo, const std::string& target_mode) {
  ReorganiseResult result;
  fs::path in_dir = repo / ".in";
  if (!is_dir(in_dir)) return result;

  // All files are gathered before any is moved, so a file moved into a folder not yet walked is
  // not seen twice. Only .md files are gathered, down two levels of known subfolders, so task
  // folders are never moved.
  std::vector<fs::path> files;
  auto collect = [&files](const fs::path& dir) {
    for (const auto& e : sorted_entries(dir)) {
      if (e.extension() == ".md" && is_regular(e)) files.push_back(e);
    }
  };
  collect(in_dir);
  for (const auto& sub : known_inbox_subfolders()) {
    fs::path d = in_dir / sub;
    if (!is_dir(d)) continue;
    collect(d);
    for (const auto& sub2 : known_inbox_subfolders()) {
      if (is_dir(d / sub2)) collect(d / sub2);
    }
  }

  for (const auto& file : files) {
    auto meta = resolve_task_metadata(file);
    fs::path target = target_folder_for_task(in_dir, meta.readiness, meta.roadmap, target_mode);
    // Compared after lexically_normal so that different spellings of the same folder agree.
    if (file.parent_path().lexically_normal() == target.lexically_normal()) continue;
    std::error_code ec;
    fs::create_directories(target, ec);
    // A folder that cannot be created is reported for this file, and the remaining files are still
    // handled.
    if (ec) {
      result.errors.push_back(file.filename().string() + ": " + ec.message());
      continue;
    }
    auto placed =
        move_into_free_name(file, target, file.filename().string(), ClashStyle::timestamp);
    if (placed.ok) {
      ++result.moved;
    } else {
      result.errors.push_back(file.filename().string() + ": " + placed.error);
    }
  }

  for (const auto& sub : known_inbox_subfolders()) {
    fs::path d = in_dir / sub;
    std::error_code ec;
    // symlink_status keeps a symbolic link from being followed or removed. Only first-level
    // folders are tried, so a folder that still holds an empty readiness subfolder stays.
    if (!fs::is_directory(fs::symlink_status(d, ec))) continue;
    if (fs::is_empty(d, ec) && !ec) fs::remove(d, ec);
  }
  return result;
}

ojson TaskCounts::to_json() const {
  ojson j = ojson::object();
  j["total"] = total;
  j["refined"] = refined;
  j["auto_refined"] = auto_refined;
  j["unrefined"] = unrefined;
  j["later"] = later;
  j["now"] = now;
  j["next"] = next;
  j["built"] = built;
  j["checked"] = checked;
  j["stale_built"] = stale_built;
  j["closed"] = closed;
  return j;
}

TaskCounts count_pending_tasks(const fs::path& in_dir, const std::vector<std::string>& patterns) {
  TaskCounts c;
  if (!is_dir(in_dir)) return c;
  const double now = to_epoch_seconds(Clock::now());
  for (const auto& key : listing_keys(in_dir, std::nullopt)) {
    if (!is_dir(key.dir)) continue;
    for (const auto& entry : sorted_entries(key.dir)) {
      if (skipped_folder(key, entry) || is_excluded_inbox_item(entry, patterns)) continue;
      bool folder = is_dir(entry);
      fs::path meta_file = folder ? entry / "README.md" : entry;
      auto meta = resolve_at(meta_file, entry);
      // Closed tasks are counted only as closed and never enter total.
      if (key.key == "closed" || meta.readiness == "closed" || meta.roadmap == "closed") {
        ++c.closed;
        continue;
      }
      // validate counts as built, and in roadmap folders the task's own readiness decides. A task
      // lying directly in now/ or next/ gets cls "now" or "next" and so counts as unrefined.
      std::string cls = key.key == "validate" ? "built" : key.key;
      if (key.roadmap) cls = meta.readiness;
      if (cls == "later") {
        ++c.later;
      } else if (cls == "checked") {
        ++c.checked;
      } else if (cls == "built") {
        ++c.built;
        // Stale means the metadata file was last written more than 259200 seconds (three days)
        // ago; a time that cannot be read counts as stale.
        if (now - mtime_seconds(meta_file) > 259200) ++c.stale_built;
      } else if (cls == "refined") {
        ++c.refined;
      } else if (cls == "auto-refined") {
        ++c.auto_refined;
      } else {
        ++c.unrefined;
      }
      // now and next tally roadmaps, so they overlap the readiness counts.
      if (meta.roadmap == "now") ++c.now;
      if (meta.roadmap == "next") ++c.next;
    }
  }
  // total leaves out closed, and stale_built is already inside built.
  c.total = c.refined + c.auto_refined + c.unrefined + c.later + c.built + c.checked;
  return c;
}

int count_usability_issues(const fs::path& repo) {
  int n = 0;
  // Counts only .md files directly in the feedback folder; a missing folder gives 0.
  for (const auto& e : sorted_entries(repo / "_docs" / "feedback")) {
    if (e.extension() == ".md" && is_regular(e)) ++n;
  }
  return n;
}

ojson TaskEntry::to_json() const {
  ojson j = ojson::object();
  j["name"] = name;
  j["path"] = path.string();
  j["subdirectory"] = subdirectory;
  j["title"] = title;
  j["done_when"] = done_when;
  j["is_dir"] = is_dir;
  j["readiness"] = readiness;
  j["roadmap"] = roadmap;
  j["modified_time"] = modified_time;
  if (broadcast_guid) j["broadcast_guid"] = *broadcast_guid;
  return j;
}

std::vector<TaskEntry> scan_inbox_items(const fs::path& repo,
                                        const std::vector<std::string>& patterns) {
  std::vector<TaskEntry> items;
  std::error_code ec;
  // Made absolute so every TaskEntry path is absolute; on error the given path is used.
  fs::path root = fs::absolute(repo, ec);
  if (ec) root = repo;
  for (const auto& key : listing_keys(root / ".in", root / "_docs" / "feedback")) {
    if (!is_dir(key.dir)) continue;
    for (const auto& entry : sorted_entries(key.dir)) {
      if (skipped_folder(key, entry) || is_excluded_inbox_item(entry, patterns)) continue;
      TaskEntry t;
      t.is_dir = is_dir(entry);
      fs::path meta_file = t.is_dir ? entry / "README.md" : entry;
      auto meta = resolve_at(meta_file, entry);
      t.name = entry.filename().string();
      t.path = entry;
      if (key.roadmap) {
        // Same classification as count_pending_tasks, except that closed tasks are listed too.
        t.subdirectory = meta.readiness;
      } else {
        t.subdirectory = key.key == "validate" ? "built" : key.key;
      }
      // A task folder's own name stands in for its title, not "README".
      t.title = extract_task_title(meta_file, t.is_dir ? t.name : entry.stem().string());
      t.done_when = meta.done_when.value_or("");
      t.readiness = meta.readiness;
      t.roadmap = meta.roadmap;
      // This is the time of the entry itself, which for a task folder is the folder, while the
      // stale count uses the README.md time.
      t.modified_time = mtime_seconds(entry);
      t.broadcast_guid = meta.broadcast_id;
      items.push_back(std::move(t));
    }
  }
  return items;
}

}  // namespace ostrel
