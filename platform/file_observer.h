#pragma once
// File-system change events for folder trees, delivered on the observer's own thread.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

namespace ostrel {

enum class FileEventKind { created, deleted, modified, moved, overflow };

struct FileEvent {
  FileEventKind kind;
  std::filesystem::path path;       // source path (for overflow: the watched root)
  std::filesystem::path dest_path;  // destination, for moved
  bool is_directory = false;
};

using FileEventCallback = std::function<void(const FileEvent&)>;
// True for a folder that needs no watch (nothing under it is of interest).
using PrunePredicate = std::function<bool(const std::filesystem::path& dir)>;

// Moves within one watched tree come as one `moved` event with both paths; a move in from outside
// comes as `created`, a move out as `deleted`. A lost kernel queue comes as `overflow` for each
// root: anything under it may have changed. Callbacks must not call stop().
class FileObserver {
 public:
  virtual ~FileObserver() = default;
  // Adds a watch of `root` (the whole tree when recursive). Before start or while running.
  // Scheduling the same root again replaces its callback. Roots are kept across stop and start.
  virtual void schedule(const std::filesystem::path& root, bool recursive, FileEventCallback cb,
                        PrunePredicate prune = {}) = 0;
  virtual bool start() = 0;  // starts the observer thread; events are delivered on it
  virtual void stop() = 0;   // stops and joins the thread; all watches are dropped
  virtual std::size_t watch_count() const = 0;
};

// The backend the build picked for this system (file_observer_inotify.cpp here).
std::unique_ptr<FileObserver> make_file_observer();

}  // namespace ostrel
