/*
 * Turns the watcher settings into observer subscriptions and routes each file event to a handler.
 * start_locked groups the existing watch roots and the enabled folder connectors by normalised
 * path, schedules one tree per path with the combined recursion need, and gives each tree one
 * callback that passes an event to every subscriber in scope: watch roots go to
 * handle_project_event, connectors to handle_desktop_event. Those handlers turn events into calls
 * on the WatchRequests callbacks that are set. mutex_ guards observer_; start stops any running
 * observer before building a new one.
 */
#include "watcher/scanning/file_watching.h"

#include <exception>
#include <map>

#include "core/log.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// One scheduled tree may serve a watch root and folder connectors at the same path, since the
// observer keeps one callback per root.
struct Subscriber {
  bool project = false;  // a watch root; otherwise a folder connector
  fs::path base;
  // Always true for a watch root; for a connector it is the connector's own setting.
  bool recursive = false;
};

struct Scheduled {
  fs::path root;
  std::vector<Subscriber> subscribers;
};

bool directly_in(const fs::path& path, const fs::path& dir) {
  return path.parent_path() == dir;
}

// A non-recursive connector sharing a recursive watch only hears about its direct entries.
bool in_scope(const Subscriber& s, const FileEvent& e) {
  // Watch roots, recursive connectors and overflow events always pass; a non-recursive connector
  // with base /d hears /d/a, or a move into /d, but not /d/x/a.
  if (s.project || s.recursive || e.kind == FileEventKind::overflow) return true;
  return directly_in(e.path, s.base) ||
         (e.kind == FileEventKind::moved && directly_in(e.dest_path, s.base));
}

void note_git_change(const FileEvent& event, const WatchRequests& requests) {
  // A move may leave or enter a repository, so both of its ends are checked.
  if (git_event_accepted(event.path.native())) requests.git(event.path);
  if (event.kind == FileEventKind::moved && git_event_accepted(event.dest_path.native())) {
    requests.git(event.dest_path);
  }
}

}  // namespace

WatchTargets watch_targets(const WatcherSettings& settings) {
  WatchTargets t;
  t.watch_roots = settings.watch_roots;
  t.connectors = settings.folder_connectors;
  t.files = watched_files_for_home(settings.home);
  return t;
}

void handle_project_event(const FileEvent& event, const WatchedFiles& files,
                          const WatchRequests& requests) {
  if (event.kind == FileEventKind::overflow) {
    // Lost events carry no path to filter: anything may have changed.
    if (requests.lost) requests.lost();
    if (requests.scan) requests.scan();
    return;
  }
  ProjectEventWork work = project_event_work(event.path, files);
  // A move into an inbox counts as much as a move out of one.
  if (work == ProjectEventWork::none && event.kind == FileEventKind::moved) {
    work = project_event_work(event.dest_path, files);
  }
  if (work == ProjectEventWork::reminders && requests.reminders) requests.reminders();
  // A path scan is preferred to a full scan when scan_path is set; a move scans both its ends.
  if (work == ProjectEventWork::scan && requests.scan_path) {
    requests.scan_path(event.path);
    if (event.kind == FileEventKind::moved) requests.scan_path(event.dest_path);
  } else if (work == ProjectEventWork::scan && requests.scan) {
    requests.scan();
  }
  // A scan reads the git fields too; anything else in a repository may still change them.
  if (work != ProjectEventWork::scan && requests.git) note_git_change(event, requests);
}

void handle_desktop_event(const FileEvent& event, const WatchRequests& requests) {
  switch (event.kind) {
    case FileEventKind::overflow:
      if (requests.desktop) requests.desktop();
      return;
    // Only events that add, remove or rename an entry refresh the desktop; a modification does
    // not.
    case FileEventKind::modified:
      return;
    case FileEventKind::created:
    case FileEventKind::deleted:
      if (!desktop_event_accepted(event.path)) return;
      log_message(LogLevel::debug,
                  std::string(event.kind == FileEventKind::created ? "Desktop created: "
                                                                   : "Desktop deleted: ") +
                      event.path.string());
      break;
    case FileEventKind::moved:
      // A file saved under a hidden name and renamed into view is a new visible entry.
      if (!desktop_event_accepted(event.path) && !desktop_event_accepted(event.dest_path)) return;
      log_message(LogLevel::debug,
                  "Desktop moved: " + event.path.string() + " -> " + event.dest_path.string());
      break;
  }
  if (requests.desktop) requests.desktop();
}

FileWatcher::FileWatcher(WatchRequests requests, ObserverFactory factory)
    : requests_(std::move(requests)), factory_(std::move(factory)) {}

FileWatcher::~FileWatcher() {
  stop();
}

std::optional<std::string> FileWatcher::start(const WatchTargets& targets) {
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    // An exception from the factory, schedule or start leaves no observer and returns its text as
    // the error.
    return start_locked(targets);
  } catch (const std::exception& e) {
    observer_.reset();
    return std::string(e.what());
  }
}

std::optional<std::string> FileWatcher::start_locked(const WatchTargets& targets) {
  // The old observer is stopped and dropped before the new one is built, so at most one runs.
  if (observer_) {
    observer_->stop();
    observer_.reset();
  }
  std::unique_ptr<FileObserver> observer = factory_ ? factory_() : nullptr;
  if (!observer) return std::string("no file observer available");

  std::map<std::string, Scheduled> trees;
  std::vector<std::string> order;
  auto add = [&](const fs::path& root, Subscriber s) {
    // Normalising and dropping a trailing slash makes "/w/x/", "/w/x" and "/w/./x" one key, so
    // they share one scheduled tree.
    fs::path key_path = root.lexically_normal();
    if (!key_path.has_filename() && key_path.has_relative_path()) {
      key_path = key_path.parent_path();
    }
    // The first spelling seen is the one scheduled; `order` keeps trees in the order of their
    // first subscriber instead of the map's sorted order.
    auto [it, fresh] = trees.try_emplace(key_path.string(), Scheduled{root, {}});
    if (fresh) order.push_back(key_path.string());
    it->second.subscribers.push_back(std::move(s));
  };
  for (const fs::path& root : targets.watch_roots) {
    std::error_code ec;
    // A root that does not exist is skipped without a log line.
    if (!fs::exists(root, ec)) continue;
    add(root, {true, root, true});
    log_info("Watching (recursive): " + root.string());
  }
  for (const FolderConnector& c : targets.connectors) {
    std::error_code ec;
    // A refusal is logged even though the connector may also be skipped just below.
    if (!c.refused.empty())
      log_warning("Folder connector '" + c.id + "' is disabled: " + c.path + ": " + c.refused);
    if (!c.enabled || c.path.empty() || !fs::exists(c.path, ec)) continue;
    add(c.path, {false, c.path, c.recursive});
    log_info("Watching folder connector '" + c.id + "': " + c.path +
             (c.recursive ? " (recursive=true)" : " (recursive=false)"));
  }

  for (const std::string& key : order) {
    const Scheduled& tree = trees.at(key);
    bool recursive = false;
    bool project = false;
    bool recursive_connector = false;
    for (const Subscriber& s : tree.subscribers) {
      // A tree is watched recursively when any subscriber needs it.
      recursive = recursive || s.recursive;
      project = project || s.project;
      recursive_connector = recursive_connector || (!s.project && s.recursive);
    }
    PrunePredicate prune;
    // A recursive connector sharing the tree must hear from every folder, so pruning is used only
    // when the recursive subscribers are all watch roots.
    if (project && !recursive_connector) {
      prune = [files = targets.files](const fs::path& dir) {
        return project_watch_prunes(dir, files);
      };
    }
    // The callback holds its own copies of the subscribers, files and requests, so it stays valid
    // after start returns and is unaffected by a later start.
    FileEventCallback callback = [subs = tree.subscribers, files = targets.files,
                                  requests = requests_](const FileEvent& e) {
      for (const Subscriber& s : subs) {
        if (!in_scope(s, e)) continue;
        if (s.project) {
          handle_project_event(e, files, requests);
        } else {
          handle_desktop_event(e, requests);
        }
      }
    };
    observer->schedule(tree.root, recursive, std::move(callback), std::move(prune));
  }
  // On failure the new observer is dropped and observer_ stays empty, since the old one was
  // already reset above.
  if (!observer->start()) return std::string("the file observer did not start");
  observer_ = std::move(observer);
#ifdef __APPLE__
  log_info("File watcher started (recursive FSEvents)");
#else
  log_info("File watcher started (recursive inotify)");
#endif
  return std::nullopt;
}

void FileWatcher::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!observer_) return;
  observer_->stop();
  observer_.reset();
  log_info("File watcher stopped");
}

bool FileWatcher::restart(const WatchTargets& targets) {
  // stop and start each take the mutex themselves; a failed start leaves the watcher not running
  // and only logs.
  stop();
  std::optional<std::string> error = start(targets);
  if (error) {
    log_error("Error restarting file watcher: " + *error);
    return false;
  }
  return true;
}

std::size_t FileWatcher::watch_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Zero when no observer is running.
  return observer_ ? observer_->watch_count() : 0;
}

bool FileWatcher::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return observer_ != nullptr;
}

}  // namespace ostrel
