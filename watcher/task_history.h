#pragma once
// Hourly snapshots of each repository's task counts, kept in projects-history.json beside the
// registry file. Recorded by scans, read by the client view; thread-safe.
//
// Kept as text: each snapshot is held in its compact message form, so a year of hourly snapshots
// costs its bytes rather than a tree of JSON values, the client view copies the bytes it sends,
// and the file is printed from them.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "core/time_text.h"
#include "watcher/registry.h"

namespace ostrel {

class TaskHistory {
 public:
  explicit TaskHistory(std::filesystem::path file);

  // Reads the file (missing: empty, silent; broken: logged, empty) and the latest hour key.
  void load();

  // One snapshot pass per UTC hour: appends the counts of every record, removes the history of
  // repositories no longer registered (unless the registry is empty) and writes the file. True when
  // a pass was recorded.
  bool record_snapshot(const Registry& registry, Clock::time_point now = Clock::now());

  // The last `limit` snapshots of one repository, or nullopt when it has no history.
  std::optional<ojson> recent(const std::string& key, std::size_t limit = 200) const;
  // The same printed as dump_message would, appended to `out`; false (and `out` unchanged) when
  // the repository has no history.
  bool append_recent_text(std::string& out, const std::string& key, std::size_t limit = 200) const;

  ojson repos() const;                     // a copy of the stored `repos` object
  std::string last_snapshot_hour() const;  // "" when none
  // Changes whenever the stored history does (a load or a snapshot pass).
  std::uint64_t version() const { return version_; }
  const std::filesystem::path& file() const { return file_; }
  void set_file(std::filesystem::path file) { file_ = std::move(file); }

  // "YYYY-MM-DD-HH" of a time in UTC.
  static std::string hour_key(Clock::time_point t);

 private:
  // One repository's entry of the file.
  struct Entry {
    bool listed = false;              // holds a history list (`snapshots` and `starts` below)
    std::string snapshots;            // the list's elements printed compactly, joined by ", "
    std::vector<std::size_t> starts;  // where each element begins in `snapshots`
    // The entry's other members, printed after the list; the whole entry when it is no object
    // (kept as it was read until a snapshot pass replaces it).
    ojson other = ojson::object();
    void append(const std::string& snapshot);
  };

  void cleanup_stale(const Registry& registry);
  void save() const;
  std::string compact_document() const;
  const Entry* find(const std::string& key) const;

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::vector<std::string> order_;  // the keys of entries_ in file order
  std::unordered_map<std::string, Entry> entries_;
  std::string last_hour_;
  std::atomic<std::uint64_t> version_{0};
};

}  // namespace ostrel
