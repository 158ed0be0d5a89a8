// `mdfind`, as macOS runs it: a display-name predicate for name queries, the query as entered for
// raw ones, "-onlyin" for a folder. One path per output line.
#include <sstream>

#include "core/process.h"
#include "platform/file_search.h"

namespace ostrel {

namespace {

// Strips spaces, tabs and carriage returns at both ends: "  /a/b\r" becomes "/a/b", and an
// all-blank line becomes empty.
std::string trimmed(const std::string& line) {
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

class MdfindFileSearch : public FileSearch {
 public:
  // Runs a cheap count query with a 5-second limit; a non-zero exit alone does not make it
  // unavailable.
  bool available(std::string& why) override {
    ProcessOptions options;
    options.argv = {"mdfind", "-count", "kMDItemDisplayName == \"*.test*\""};
    options.timeout = std::chrono::seconds(5);
    ProcessResult r = run_process(options);
    if (r.not_found || !r.started) why = r.error.empty() ? "mdfind not found" : r.error;
    if (r.timed_out) why = "mdfind timed out";
    // True only when why is still empty, so callers must pass an empty string.
    return why.empty();
  }

  FileSearchResult search(const FileSearchRequest& request) override {
    FileSearchResult result;
    result.backend = "mdfind";
    ProcessOptions options;
    options.argv = {"mdfind"};
    if (!request.only_in.empty()) {
      options.argv.push_back("-onlyin");
      options.argv.push_back(request.only_in.string());
    }
    // A name query is wrapped in a display-name equality predicate; a raw query goes to mdfind
    // unchanged.
    options.argv.push_back(request.raw ? request.query
                                       : "kMDItemDisplayName == \"" + request.query + "\"");
    options.timeout = request.time_limit;
    ProcessResult r = run_process(options);
    // On a timeout no paths are returned, not even those already printed.
    if (r.timed_out) {
      result.timed_out = true;
      return result;
    }
    if (!r.started) {
      result.error = r.error.empty() ? "mdfind not found" : r.error;
      return result;
    }
    // The error text is mdfind's standard error.
    if (r.exit_code != 0) {
      result.error = r.err;
      return result;
    }
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line) && result.paths.size() < request.max_results) {
      line = trimmed(line);
      if (!line.empty()) result.paths.push_back(line);
    }
    return result;
  }
};

}  // namespace

std::unique_ptr<FileSearch> make_mdfind_file_search() {
  return std::make_unique<MdfindFileSearch>();
}

}  // namespace ostrel
