/*
 * Reads saved-search property lists, XML or binary, through libplist and turns the ones found
 * directly in a folder into JSON records. read_saved_search_query checks the file's type and size,
 * reads it whole, parses it and follows SearchCriteria/RawQueryString. list_saved_searches gathers
 * candidates by suffix and sorts them. It keeps only files that both parse and carry a non-empty
 * query, and logs the ones that cannot be read.
 */
#include "watcher/connectors/saved_searches.h"

#include <plist/plist.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include <fstream>
#include <iterator>
#include "core/log.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// Caps how much is read into memory; larger files are refused before any reading.
constexpr std::uintmax_t kMaxPlistBytes = 4 * 1024 * 1024;
constexpr std::string_view kSuffix = ".savedsearch";

}  // namespace

std::optional<std::string> read_saved_search_query(const fs::path& file, std::string& error) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    error = "not a regular file";
    return std::nullopt;
  }
  // On error file_size returns (uintmax_t)-1, which is above the cap, so a failed size lookup also
  // reports "too large".
  if (fs::file_size(file, ec) > kMaxPlistBytes) {
    error = "too large";
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching end of file sets failbit together with eofbit, so only a failure that stops before
  // the end counts as unreadable.
  if (!in.good() && !in.eof()) {
    error = "cannot be read";
    return std::nullopt;
  }
  plist_t root = nullptr;
  // The parser is chosen from the bytes themselves; a null root after either parser means the data
  // did not parse.
  if (plist_is_binary(data.data(), static_cast<uint32_t>(data.size()))) {
    plist_from_bin(data.data(), static_cast<uint32_t>(data.size()), &root);
  } else {
    plist_from_xml(data.data(), static_cast<uint32_t>(data.size()), &root);
  }
  if (!root) {
    error = "not a property list";
    return std::nullopt;
  }
  std::string query;
  // A missing key or a wrong node type anywhere on the path leaves query empty, which callers read
  // as "no raw query", not as an error.
  if (plist_get_node_type(root) == PLIST_DICT) {
    plist_t criteria = plist_dict_get_item(root, "SearchCriteria");
    if (criteria && plist_get_node_type(criteria) == PLIST_DICT) {
      plist_t raw = plist_dict_get_item(criteria, "RawQueryString");
      if (raw && plist_get_node_type(raw) == PLIST_STRING) {
        char* text = nullptr;
        plist_get_string_val(raw, &text);
        if (text) query = text;
        // plist_get_string_val allocates the copy; free on a null pointer does nothing.
        free(text);
      }
    }
  }
  plist_free(root);
  return query;
}

ojson list_saved_searches(const fs::path& desktop) {
  ojson searches = ojson::array();
  std::error_code ec;
  if (!fs::is_directory(desktop, ec)) return searches;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(desktop, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The length check leaves out a file named just ".savedsearch", which would give an empty
    // name.
    if (name.size() > kSuffix.size() && name.ends_with(kSuffix)) files.push_back(it->path());
  }
  // A scan error is logged, but the files gathered before it are still read.
  if (ec) {
    log_error("Error scanning for .savedsearch files: " + ec.message());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::string error;
    auto query = read_saved_search_query(file, error);
    if (!query) {
      log_warning("Error reading .savedsearch file " + file.string() + ": " + error);
      continue;
    }
    // The file parsed but holds no raw query, so it is skipped without a warning.
    if (query->empty()) continue;
    const std::string name = file.filename().string();
    ojson search = ojson::object();
    // Strips the suffix: "Big files.savedsearch" becomes "Big files".
    search["name"] = name.substr(0, name.size() - kSuffix.size());
    search["query"] = *query;
    search["path"] = file.string();
    searches.push_back(std::move(search));
  }
  return searches;
}

}  // namespace ostrel
