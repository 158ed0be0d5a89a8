// Linux: the desktop indexer's command when it is installed and its index answers, else plocate
// or locate for name queries, else the walk. Chosen at each search, since an indexer can stop or
// a locate database appear while the service runs.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "core/process.h"
#include "platform/file_search.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::istringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::error_code ec;
    if (!dir.empty() && fs::is_regular_file(fs::path(dir) / program, ec)) return true;
  }
  return false;
}

int from_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && from_hex(text[i + 1]) >= 0 &&
        from_hex(text[i + 2]) >= 0) {
      out += static_cast<char>(from_hex(text[i + 1]) * 16 + from_hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool inside(const std::string& path, const fs::path& folder) {
  if (folder.empty()) return true;
  std::string prefix = folder.string();
  if (!prefix.ends_with('/')) prefix += '/';
  return path.starts_with(prefix);
}

// The pattern without its wildcards: what an index that knows no globs is asked for.
std::string words_of(const std::string& pattern) {
  std::string out;
  for (char c : pattern) out += (c == '*' || c == '?') ? ' ' : c;
  return out;
}

class LinuxFileSearch : public FileSearch {
 public:
  explicit LinuxFileSearch(fs::path home) : walk_(make_walk_file_search(home)) {}

  bool available(std::string&) override { return true; }

  FileSearchResult search(const FileSearchRequest& request) override {
    for (const char* indexer : {"localsearch", "tracker3"}) {
      if (on_path(indexer)) {
        if (auto r = indexer_search(indexer, request)) return *r;
        break;
      }
    }
    if (!request.raw) {
      for (const char* locate : {"plocate", "locate"}) {
        if (on_path(locate)) {
          if (auto r = locate_search(locate, request)) return *r;
          break;
        }
      }
    }
    return walk_->search(request);
  }

 private:
  // Nothing when the index does not answer (not running, no database, too slow).
  std::optional<FileSearchResult> indexer_search(const std::string& program,
                                                 const FileSearchRequest& request) {
    ProcessOptions options;
    options.argv = {program,   "search", "--disable-color",
                    "--limit", "1000",   request.raw ? request.query : words_of(request.query)};
    options.timeout = std::min(request.time_limit, std::chrono::milliseconds(10000));
    ProcessResult r = run_process(options);
    if (!r.ok()) return std::nullopt;
    FileSearchResult result;
    result.backend = program;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line) && result.paths.size() < request.max_results) {
      auto at = line.find("file://");
      if (at == std::string::npos) continue;
      auto end = line.find_first_of(" \t\r", at);
      std::string path =
          percent_decoded(line.substr(at + 7, end == std::string::npos ? end : end - at - 7));
      if (!inside(path, request.only_in)) continue;
      if (!request.raw && !matches_name_query(fs::path(path).filename().string(), request.query))
        continue;
      if (std::find(result.paths.begin(), result.paths.end(), path) == result.paths.end())
        result.paths.push_back(path);
    }
    return result;
  }

  std::optional<FileSearchResult> locate_search(const std::string& program,
                                                const FileSearchRequest& request) {
    ProcessOptions options;
    // A pattern without wildcards is a substring to locate; the name test below narrows it.
    options.argv = {program, "-i", "-b", "-l", "20000", "--", request.query};
    options.timeout = std::min(request.time_limit, std::chrono::milliseconds(10000));
    ProcessResult r = run_process(options);
    // Exit status 1 is "nothing found"; anything else (no database) hands over to the walk.
    if (!r.started || r.timed_out || r.exit_code > 1) return std::nullopt;
    FileSearchResult result;
    result.backend = program;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line) && result.paths.size() < request.max_results) {
      if (line.empty() || !inside(line, request.only_in)) continue;
      if (!matches_name_query(fs::path(line).filename().string(), request.query)) continue;
      result.paths.push_back(line);
    }
    return result;
  }

  std::unique_ptr<FileSearch> walk_;
};

}  // namespace

std::unique_ptr<FileSearch> make_file_search(const fs::path& home) {
  return std::make_unique<LinuxFileSearch>(home);
}

}  // namespace ostrel
