/*
 * Lists the loose entries of the primary inbox and of the folder connectors as JSON items.
 * `list_folder` walks one folder, directly or as a whole tree, and keeps what it gathered when an
 * error stops it. Connector entries pass a hidden-name check and the connector's own patterns,
 * then sort by connector id and case-folded name; inbox entries drop hidden names and the state
 * folders. The global exclusion patterns never remove an entry; they only set `is_excluded`.
 */
#include "watcher/scanning/folder_contents.h"

#include <algorithm>
#include <system_error>

#include "core/glob.h"
#include "core/log.h"
#include "watcher/path_policy.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// An empty pattern list matches nothing.
bool matches_any(const std::string& name, const std::vector<std::string>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return glob_match(p, name); });
}

// Sort key: names compare without regard to the case of ASCII letters.
std::string lower_ascii(std::string text) {
  // Only ASCII capitals change; other bytes are kept, so "Alpha" sorts before "beta" where plain
  // byte order would put "Z" before "a".
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool is_hidden(const std::string& name) {
  // An empty name is not hidden.
  return !name.empty() && name[0] == '.';
}

bool entry_is_dir(const fs::directory_entry& entry) {
  // An entry whose type cannot be read counts as a file rather than failing the listing.
  std::error_code ec;
  return entry.is_directory(ec);
}

ojson entry_json(const std::string& name, const fs::path& path, bool is_dir,
                 const std::vector<std::string>& excluded_patterns) {
  ojson item = ojson::object();
  item["name"] = name;
  item["path"] = path.string();
  item["is_dir"] = is_dir;
  item["is_excluded"] = is_excluded_name(name, excluded_patterns);
  return item;
}

struct Listed {
  std::string name;
  fs::path path;
  bool is_dir;
};

// Direct entries, or the whole tree; an error stops the walk and keeps what was gathered.
std::vector<Listed> list_folder(const fs::path& dir, bool recursive, std::error_code& ec) {
  // The recursive walk skips folders it may not open; the direct walk gives `dir / filename` as
  // the path, the recursive one the iterator's own path.
  std::vector<Listed> out;
  if (recursive) {
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::string name = it->path().filename().string();
      bool is_dir = entry_is_dir(*it);
      // What a hidden folder holds is as hidden as the folder.
      if (is_dir && is_hidden(name)) it.disable_recursion_pending();
      out.push_back({std::move(name), it->path(), is_dir});
    }
  } else {
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      out.push_back(
          {it->path().filename().string(), dir / it->path().filename(), entry_is_dir(*it)});
    }
  }
  return out;
}

bool keep_connector_entry(const FolderConnector& c, const std::string& name) {
  // Hidden names always go, an exclude match beats an include match, and an empty include list
  // keeps all; with include "*.pdf", ".notes.pdf" is hidden and "b.png" is not included.
  if (is_hidden(name)) return false;
  if (matches_any(name, c.exclude_patterns)) return false;
  return c.include_patterns.empty() || matches_any(name, c.include_patterns);
}

}  // namespace

bool is_excluded_name(const std::string& name, const std::vector<std::string>& patterns) {
  return matches_any(name, patterns);
}

ojson get_all_folder_contents(const std::vector<FolderConnector>& connectors,
                              const std::vector<std::string>& excluded_patterns) {
  struct Row {
    std::string id;
    std::string lower_name;
    ojson item;
  };
  std::vector<Row> rows;
  for (const FolderConnector& c : connectors) {
    std::error_code ec;
    // Disabled, pathless or missing connectors are skipped without a log entry.
    if (!c.enabled || c.path.empty() || !fs::is_directory(c.path, ec)) continue;
    std::vector<Listed> listed = list_folder(c.path, c.recursive, ec);
    for (const Listed& e : listed) {
      if (!keep_connector_entry(c, e.name)) continue;
      ojson item = entry_json(e.name, e.path, e.is_dir, excluded_patterns);
      item["connector_id"] = c.id;
      item["connector_label"] = c.label;
      rows.push_back({c.id, lower_ascii(e.name), std::move(item)});
    }
    // A listing error is logged once per connector after the entries already read have been kept.
    if (ec) {
      log_error("Error reading folder connector '" + c.id + "' (" + c.path + "): " + ec.message());
    }
  }
  // The stable sort keeps walk order among names equal after case folding, and a recursive
  // connector's entries are sorted by name alone, flattening its tree.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.id != b.id) return a.id < b.id;
    return a.lower_name < b.lower_name;
  });
  ojson out = ojson::array();
  for (Row& r : rows) out.push_back(std::move(r.item));
  return out;
}

ojson get_primary_inbox_contents(const fs::path& inbox,
                                 const std::vector<std::string>& excluded_patterns) {
  std::vector<std::pair<std::string, ojson>> rows;
  std::error_code ec;
  // A missing inbox yields an empty array with no log entry.
  if (!fs::is_directory(inbox, ec)) return ojson::array();
  std::vector<Listed> listed = list_folder(inbox, false, ec);
  for (const Listed& e : listed) {
    // The state-folder names compare with case, so "Done" would be listed.
    if (is_hidden(e.name) || e.name == "done" || e.name == "later" || e.name == "closed") continue;
    rows.emplace_back(lower_ascii(e.name), entry_json(e.name, e.path, e.is_dir, excluded_patterns));
  }
  if (ec) log_error("Error reading primary inbox: " + ec.message());
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  ojson out = ojson::array();
  for (auto& r : rows) out.push_back(std::move(r.second));
  return out;
}

}  // namespace ostrel
