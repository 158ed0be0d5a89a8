#pragma once
// Finding files anywhere under the home folder by name or by content: the system's file index where
// there is one, else a bounded walk of our own. Every search is bounded in time and in results, so
// a query that matches the whole disk neither hangs nor floods its caller.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ostrel {

struct FileSearchRequest {
  // Without `raw`: a file-name pattern ("invoice*", "?" and "*" as wildcards, case ignored),
  // matched against the whole name or the name without its extension. With `raw`: the index's own
  // query language, or, for the walk, a plain text looked for in file contents.
  std::string query;
  bool raw = false;
  std::filesystem::path only_in;  // empty: everywhere (the walk: the home folder)
  std::size_t max_results = 500;
  std::chrono::milliseconds time_limit{30000};
};

struct FileSearchResult {
  std::vector<std::string> paths;  // in the backend's order
  std::string backend;  // which backend answered: "mdfind", "tracker3", "plocate", "walk"
  std::string error;    // why it failed (the command's standard error); empty on success
  bool timed_out = false;
};

class FileSearch {
 public:
  virtual ~FileSearch() = default;
  // Whether a search can run at all; `why` says why not.
  virtual bool available(std::string& why) = 0;
  virtual FileSearchResult search(const FileSearchRequest& request) = 0;
};

// The build's backend: mdfind on macOS; on Linux, at each search, the desktop indexer's command
// (tracker3 or localsearch) when it is installed and answers, else plocate or locate for name
// queries, else the walk.
std::unique_ptr<FileSearch> make_file_search(const std::filesystem::path& home);
// Our own walk only (also what tests force).
std::unique_ptr<FileSearch> make_walk_file_search(const std::filesystem::path& home);
// `mdfind` found on PATH, as macOS runs it; built everywhere so it is tested with a stand-in.
std::unique_ptr<FileSearch> make_mdfind_file_search();

// Whether `name` matches a name pattern as FileSearchRequest describes it.
bool matches_name_query(const std::string& name, const std::string& pattern);

}  // namespace ostrel
