#pragma once
// "set_watch_dirs": the folders the watcher scans for repositories, chosen from the Settings page.
//
// The dashboard sends the whole list it wants. A folder already in the configuration is kept as it
// is written there, even when it is missing just now (an unplugged disk must not block removing
// another folder); a new one must be an existing folder given as a full path ("~" allowed), and
// must not be watched already, directly or as part of another watched folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "watcher/dispatcher.h"

namespace ostrel {

struct WatchDirsChoice {
  std::vector<std::string> dirs;     // what to store, in the order sent
  std::optional<std::string> error;  // the first refusal, for the user
};

// Checks the requested list against the stored one. Touches the disk (existence, symlinks).
WatchDirsChoice choose_watch_dirs(const std::vector<std::string>& requested,
                                  const std::vector<std::string>& stored,
                                  const std::filesystem::path& home);

// The stored list as the Settings page shows it: each `path` as stored, with `exists`.
ojson watch_dirs_listing(const ojson& config, const std::filesystem::path& home);

HandlerResult handle_set_watch_dirs(const ojson& request, RequestContext& ctx);

}  // namespace ostrel
