// The walk every system has: name or content matches below one folder, within limits on depth,
// entries, results and time. Skips hidden folders and the same noise folders as the scan.
#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <string_view>
#include <system_error>

#include "platform/file_search.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxDepth = 12;
constexpr std::size_t kMaxEntries = 300000;
// 2 MiB; larger files are never read for content searches.
constexpr std::uintmax_t kMaxContentBytes = 2 * 1024 * 1024;
constexpr std::chrono::milliseconds kMaxTime{10000};
constexpr std::array<std::string_view, 7> kSkipNames = {
    "node_modules", "venv", "dist", "build", ".venv", ".git", "__pycache__"};

std::string lower(std::string_view text) {
  std::string out(text);
  // Converting through unsigned char keeps std::tolower defined for bytes above 127.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool file_contains(const fs::path& path, const std::string& needle_lower) {
  std::error_code ec;
  // symlink_status keeps links from being followed. If file_size fails, it returns the largest
  // uintmax_t, which also exceeds the limit, so unreadable files count as no match.
  if (!fs::is_regular_file(fs::symlink_status(path, ec)) ||
      fs::file_size(path, ec) > kMaxContentBytes)
    return false;
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The whole file is lower-cased, so a raw search ignores case just like a name search.
  return lower(text).find(needle_lower) != std::string::npos;
}

class WalkFileSearch : public FileSearch {
 public:
  explicit WalkFileSearch(fs::path home) : home_(std::move(home)) {}

  bool available(std::string&) override { return true; }

  FileSearchResult search(const FileSearchRequest& request) override {
    FileSearchResult result;
    result.backend = "walk";
    // An empty query returns no paths and no error.
    if (request.query.empty()) return result;
    const fs::path root = request.only_in.empty() ? home_ : request.only_in;
    // The deadline is the request's limit capped at 10 seconds; a 30-second default yields 10.
    const auto deadline = std::chrono::steady_clock::now() + std::min(request.time_limit, kMaxTime);
    const std::string needle = lower(request.query);
    std::error_code ec;
    // Folders that deny access are skipped, while any other iteration error ends the loop through
    // the ec check.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    std::size_t visited = 0;
    for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
      // Both the entry cap and the deadline set timed_out and keep the paths found so far.
      if (++visited > kMaxEntries || std::chrono::steady_clock::now() > deadline) {
        result.timed_out = true;
        break;
      }
      const std::string name = it->path().filename().string();
      std::error_code type_ec;
      // A symlink to a folder counts as a file here, so it is never pruned and cannot be
      // content-searched.
      const bool is_dir = it->is_directory(type_ec) && !it->is_symlink(type_ec);
      if (is_dir && (name.starts_with(".") ||
                     std::find(kSkipNames.begin(), kSkipNames.end(), name) != kSkipNames.end() ||
                     it.depth() >= kMaxDepth)) {
        // Only descent is cut off: a pruned folder can still match by name unless it is hidden,
        // and depth() is 0 for root's direct entries, so folders at depth 12 are listed but not
        // entered.
        it.disable_recursion_pending();
      }
      if (name.starts_with(".")) continue;
      const bool hit = request.raw ? !is_dir && file_contains(it->path(), needle)
                                   : matches_name_query(name, request.query);
      if (!hit) continue;
      result.paths.push_back(it->path().string());
      // Reaching max_results stops the walk without setting timed_out.
      if (result.paths.size() >= request.max_results) break;
    }
    return result;
  }

 private:
  fs::path home_;
};

}  // namespace

bool matches_name_query(const std::string& name, const std::string& pattern) {
  if (pattern.empty()) return false;
  const std::string stem = fs::path(name).stem().string();
  // Trying the stem too lets "report" match "report.txt" and "invoice*" match "Invoice.pdf". A
  // leading-dot name such as ".bashrc" is its own stem.
  for (const std::string& candidate : {name, stem}) {
    // FNM_NOESCAPE makes a backslash match itself rather than quote the next character.
    if (::fnmatch(pattern.c_str(), candidate.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) == 0)
      return true;
  }
  return false;
}

std::unique_ptr<FileSearch> make_walk_file_search(const fs::path& home) {
  return std::make_unique<WalkFileSearch>(home);
}

}  // namespace ostrel
