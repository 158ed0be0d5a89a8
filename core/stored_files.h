#pragma once
// The files the programs keep for the user (configuration, registry, history): what is done when
// one cannot be read, and where a write to one goes.
#include <filesystem>
#include <optional>

namespace ostrel {

namespace fs = std::filesystem;

// Keeps a stored file that failed to parse beside itself, as "<name>.corrupt-<local time>" (a
// counter added when taken; mode kept), before anything replaces it, and logs where. A copy with
// the same bytes made earlier counts (a file read at every scan is kept once). The copy's path,
// or nullopt (logged) when none could be made.
std::optional<fs::path> keep_corrupt_copy(const fs::path& file);

// The file a write to `path` should replace: `path` itself, or, when it is a symbolic link, the
// end of its chain of links (relative targets taken from each link's folder), so the link stays.
fs::path write_target(const fs::path& path);

}  // namespace ostrel
