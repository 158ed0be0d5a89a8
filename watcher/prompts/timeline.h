#pragma once
// Task movements across projects, read from the git history of each project's `.in` folder. The
// watcher keeps no event log of its own; a short-lived cache spares repeated requests the git runs.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "watcher/registry.h"

namespace ostrel {

// The readiness a path in a repository stands for: the state folder right under `.in`, else
// "unrefined" (roadmap folders included).
std::string readiness_from_path(std::string_view path);
// The file name without its last extension, "-" and "_" turned into spaces.
std::string task_name_from_path(std::string_view path);
// A path as git prints it: C-style quoted ("\"a\\tb\"", octal escapes for other bytes) or plain.
std::string unquote_git_path(std::string_view text);

// The events of one repository's `git log --name-status` output (format "COMMIT|%H|%aI|%s"), in
// commit order; project_name and project_path are filled in from the arguments.
ojson parse_git_log(std::string_view output, const std::string& project_name,
                    const std::string& project_path);

// Every timeline event of the registry's git repositories with an `.in` folder, newest first;
// `before` (empty: none) is handed to git. `{events, has_more}` for the first `limit`.
ojson collect_timeline(const Registry& registry, const std::string& before, std::size_t limit,
                       std::chrono::milliseconds git_limit = std::chrono::seconds(10));

// Results by (before, limit), each kept for a minute; bounded so no client can grow it without
// end. Thread-safe.
class TimelineCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxEntries = 32;
  static constexpr Clock::duration kFreshFor = std::chrono::seconds(60);

  std::optional<ojson> get(const std::string& before, std::size_t limit,
                           Clock::time_point now = Clock::now()) const;
  void put(const std::string& before, std::size_t limit, ojson result,
           Clock::time_point now = Clock::now());
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::size_t>, std::pair<ojson, Clock::time_point>> entries_;
};

}  // namespace ostrel
