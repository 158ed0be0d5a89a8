#pragma once
// Which file events lead to work: the scan filter of the watch roots, the reminders files, the
// folder-connector filter, and the folders that need no watch because nothing under them counts.
#include <filesystem>
#include <string_view>
#include <vector>

namespace ostrel {

// Files under a watch root that matter whatever the filter says about their folders.
struct WatchedFiles {
  std::filesystem::path inbox_filters;   // ~/.claude/inbox-filters.yaml
  std::filesystem::path reminders_md;    // ~/Dropbox/Apps/Ostrel/reminders.md
  std::filesystem::path reminders_data;  // ~/Dropbox/Apps/Ostrel/reminders-data.json
};
WatchedFiles watched_files_for_home(const std::filesystem::path& home);

// The scan filter: whether a change at `path` calls for a full scan. First matching rule wins.
bool scan_filter_accepts(std::string_view path, const std::filesystem::path& inbox_filters);

// Whether a change at `path` that asks for no scan can still move a repository's git fields:
// anything in a work tree, and in a .git folder only the folder itself, its index, HEAD, config,
// packed-refs and refs.
bool git_event_accepted(std::string_view path);

enum class ProjectEventWork { none, scan, reminders };
// What a created, deleted, modified or moved event at `path` under a watch root asks for.
ProjectEventWork project_event_work(const std::filesystem::path& path, const WatchedFiles& files);

// Whether a created, deleted or moved entry in a folder connector pushes an update: any name but
// a hidden one.
bool desktop_event_accepted(const std::filesystem::path& path);

// True for a folder below a watch root whose whole subtree can produce no accepted event, so it
// needs no watch; folders on the way to one of `files` are always kept, and so are a .git folder
// and its refs/heads and refs/remotes, each watched for its own entries.
bool project_watch_prunes(const std::filesystem::path& dir, const WatchedFiles& files);

}  // namespace ostrel
