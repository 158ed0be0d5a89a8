/*
 * Implements a connector that runs one configured file search through a FileSearch back end and
 * turns each found path into a ConnectorItem with file metadata. Settings are read from
 * filter_rules on every call rather than cached. connect only records whether the back end reports
 * itself available, and fetch searches only while connected and given a non-empty query. filter
 * then removes items by exact extension or resolved path. spotlight_entry reshapes an item for the
 * dashboard, falling back to the item's own fields when metadata is missing.
 */
#include "watcher/connectors/spotlight_connector.h"

#include <algorithm>
#include <system_error>

#include "core/log.h"
#include "watcher/scanning/folder_contents.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// Collects the string members of the array at `key`; a missing key, a non-array value and
// non-string elements are ignored, so bad settings mean no exclusions rather than an error.
std::vector<std::string> string_list(const ojson& rules, const char* key) {
  std::vector<std::string> out;
  auto it = rules.find(key);
  if (it == rules.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

// Converts a file timestamp to seconds since the Unix epoch through the system clock, as a double
// so fractions of a second are kept.
double seconds_since_epoch(fs::file_time_type time) {
  auto system = std::chrono::file_clock::to_sys(time);
  return std::chrono::duration<double>(system.time_since_epoch()).count();
}

}  // namespace

// owned_ is declared before search_, so it is initialised first and search_ can bind to it; when
// `owned` is null the reference binds to `search`.
SpotlightConnector::SpotlightConnector(FileSearch& search, std::unique_ptr<FileSearch> owned)
    : owned_(std::move(owned)), search_(owned_ ? *owned_ : search) {}

ojson SpotlightConnector::config_schema() const {
  return ojson::parse(R"({
    "type": "object",
    "properties": {
      "query": {"type": "string", "title": "mdfind query",
                "description": "Spotlight query string passed to mdfind"},
      "path_restriction": {"type": "string", "title": "Path restriction",
                           "description": "Restrict search to this directory"},
      "search_contents": {"type": "boolean", "title": "Search file contents", "default": false,
                          "description": "Search file contents as well as filenames"}
    }
  })");
}

// Read from the current configuration on each call, with an empty default.
std::string SpotlightConnector::query() const {
  return json_string(config().filter_rules, "query", "");
}
std::string SpotlightConnector::path_restriction() const {
  return json_string(config().filter_rules, "path_restriction", "");
}
bool SpotlightConnector::search_contents() const {
  return json_bool(config().filter_rules, "search_contents", false);
}

bool SpotlightConnector::connect() {
  std::string why;
  // The back end fills `why`; it is used only for the log line.
  if (search_.available(why)) {
    set_connected(true);
    log_info("Spotlight connector: connected");
  } else {
    set_connected(false);
    log_error("Spotlight connector: mdfind not available: " + why);
  }
  return is_connected();
}

std::vector<ConnectorItem> SpotlightConnector::fetch() {
  std::vector<ConnectorItem> items;
  // With no connection or an empty query, nothing is returned and the back end is never called.
  if (!is_connected() || query().empty()) return items;
  try {
    FileSearchRequest request;
    // search_contents turns on the back end's raw mode; only_in is empty when no restriction is
    // set.
    request.query = query();
    request.raw = search_contents();
    request.only_in = path_restriction();
    FileSearchResult result = search_.search(request);
    // A timeout with no paths is logged as such; a timeout that still produced paths goes on to
    // the error check below.
    if (result.timed_out && result.paths.empty()) {
      log_error("Spotlight connector: mdfind timed out");
      return items;
    }
    if (!result.error.empty()) {
      log_error("Spotlight connector: mdfind failed: " + result.error);
      return items;
    }
    for (const std::string& found : result.paths) {
      std::error_code ec;
      fs::path path(found);
      // symlink_status looks at the path itself, so a path deleted since the search is skipped
      // here; a dangling link passes this check but fails canonical below.
      auto status = fs::symlink_status(path, ec);
      if (ec || !fs::exists(status)) continue;
      // Finder aliases do not exist here; a symbolic link is followed like any path.
      fs::path resolved = fs::canonical(path, ec);
      if (ec) continue;
      const bool is_dir = fs::is_directory(resolved, ec);
      // Directories report size 0, so file_size is only asked of files.
      const auto size = is_dir ? 0 : fs::file_size(resolved, ec);
      if (ec) continue;
      const auto modified = fs::last_write_time(resolved, ec);
      if (ec) continue;
      ConnectorItem item;
      // id keeps the path as found, while metadata path holds the resolved one: for link.pdf
      // pointing at invoice-march.pdf, id ends in link.pdf and path ends in invoice-march.pdf.
      item.id = found;
      item.title = path.stem().string();
      item.source = name();
      item.metadata["filename"] = path.filename().string();
      item.metadata["extension"] = path.extension().string();
      item.metadata["size"] = size;
      item.metadata["modified_time"] = seconds_since_epoch(modified);
      item.metadata["path"] = resolved.string();
      item.metadata["is_dir"] = is_dir;
      item.metadata["search_backend"] = result.backend;
      items.push_back(std::move(item));
    }
  } catch (const std::exception& e) {
    log_error(std::string("Spotlight connector: fetch failed: ") + e.what());
    // Any exception drops everything gathered so far, so a fetch yields either all its items or
    // none.
    items.clear();
  }
  return items;
}

std::vector<ConnectorItem> SpotlightConnector::filter(std::vector<ConnectorItem> items) {
  const auto extensions = string_list(config().filter_rules, "excluded_extensions");
  const auto paths = string_list(config().filter_rules, "exclude_paths");
  // Matching is exact: an extension must include the dot (".tmp"), and exclude_paths are compared
  // with the resolved path, not the id.
  std::erase_if(items, [&](const ConnectorItem& item) {
    const std::string ext = json_string(item.metadata, "extension", "");
    const std::string path = json_string(item.metadata, "path", "");
    return std::find(extensions.begin(), extensions.end(), ext) != extensions.end() ||
           std::find(paths.begin(), paths.end(), path) != paths.end();
  });
  return items;
}

ojson spotlight_entry(const ConnectorItem& item,
                      const std::vector<std::string>& excluded_patterns) {
  ojson entry = ojson::object();
  // Falls back to the title when metadata has no filename; the same name is tested against
  // excluded_patterns.
  const std::string name = json_string(item.metadata, "filename", item.title);
  entry["name"] = name;
  entry["path"] = json_string(item.metadata, "path", item.id);
  entry["is_dir"] = json_bool(item.metadata, "is_dir", false);
  // size and modified_time are copied as stored, or 0 when absent.
  entry["size"] = item.metadata.value("size", ojson(0));
  entry["modified_time"] = item.metadata.value("modified_time", ojson(0));
  entry["is_excluded"] = is_excluded_name(name, excluded_patterns);
  entry["search_backend"] = json_string(item.metadata, "search_backend", "");
  return entry;
}

}  // namespace ostrel
