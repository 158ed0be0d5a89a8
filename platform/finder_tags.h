#pragma once
// The tags a user gives files and folders in the file manager. On macOS they are the Finder tags,
// read with `mdls` and written with `xattr`; on Linux the freedesktop `user.xdg.tags` attribute.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ostrel {

class FinderTags {
 public:
  virtual ~FinderTags() = default;
  // The path's tags sorted by character code; empty on any failure.
  virtual std::vector<std::string> get(const std::filesystem::path& path) = 0;
  // Replaces the path's tags with exactly `tags` (an empty list removes them). Logs a failure.
  virtual bool set(const std::filesystem::path& path, const std::vector<std::string>& tags) = 0;
};

// The backend the build picked for this system (finder_tags_xattr.cpp here, finder_tags_macos.cpp
// on macOS). It holds no state: one object serves every thread.
std::unique_ptr<FinderTags> make_finder_tags();

// Extended attribute `user.xdg.tags`, names joined by commas (Linux).
std::unique_ptr<FinderTags> make_xattr_finder_tags();
// `mdls -name kMDItemUserTags -raw` and `xattr -wx` with a binary property list, found on PATH.
// Built everywhere, so it is tested here with stand-in tools.
std::unique_ptr<FinderTags> make_mdls_finder_tags();

}  // namespace ostrel
