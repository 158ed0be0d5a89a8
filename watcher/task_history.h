#pragma once
// Hourly snapshots of each repository's task counts, kept in projects-history.json beside the
// registry file. Recorded by scans, read by the client view; thread-safe.
#include <atomic>
#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/time_text.h"

namespace ostrel {

class TaskHistory {
 public:
  explicit TaskHistory(std::filesystem::path file);

  // Reads the file (missing: empty, silent; broken: logged, empty) and the latest hour key.
  void load();

  // One snapshot pass per UTC hour: appends the counts of every record, removes the history of
  // repositories no longer registered (unless the registry is empty) and writes the file. True when
  // a pass was recorded.
  bool record_snapshot(const ojson& registry, Clock::time_point now = Clock::now());

  // The last `limit` snapshots of one repository, or nullopt when it has no history.
  std::optional<ojson> recent(const std::string& key, std::size_t limit = 200) const;

  ojson repos() const;                     // a copy of the stored `repos` object
  std::string last_snapshot_hour() const;  // "" when none
  // Changes whenever the stored history does (a load or a snapshot pass).
  std::uint64_t version() const { return version_; }
  const std::filesystem::path& file() const { return file_; }
  void set_file(std::filesystem::path file) { file_ = std::move(file); }

  // "YYYY-MM-DD-HH" of a time in UTC.
  static std::string hour_key(Clock::time_point t);

 private:
  void cleanup_stale(const ojson& registry);
  void save() const;

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  ojson repos_ = ojson::object();
  std::string last_hour_;
  std::atomic<std::uint64_t> version_{0};
};

}  // namespace ostrel
