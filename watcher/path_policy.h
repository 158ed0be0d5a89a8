#pragma once
// Where a path sent by a client may be acted on. Every check compares canonical forms (links
// resolved, "." and ".." gone): registry keys and configured folders are kept as written, client
// paths arrive in any form.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

namespace fs = std::filesystem;

// An enabled folder connector as item operations see it: they act on what its listing shows.
struct ConnectorPlace {
  fs::path path;
  bool recursive = false;
  std::vector<std::string> include_patterns;
  std::vector<std::string> exclude_patterns;
};

struct AllowedPlaces {
  std::vector<fs::path> watch_roots;              // as configured
  std::vector<fs::path> repositories;             // the registry's keys
  fs::path primary_inbox;                         // ~/Dropbox/.in
  std::vector<ConnectorPlace> folder_connectors;  // the enabled ones
  // Single files the last push listed from a file search: each may be acted on, nothing beside it.
  std::vector<fs::path> listed_files;
  std::vector<fs::path> protected_files;  // never read, written or moved by an item operation
  // The repository test, for folders under a watch root that no scan has registered yet.
  std::function<bool(const fs::path&)> is_repository;
};

// The configuration and token files of the watcher under `home`.
std::vector<fs::path> watcher_protected_files(const fs::path& home);

// Where an accepted item lies.
enum class ItemPlace { repository_inbox, repository_feedback, primary_inbox, folder_connector };

struct AcceptedItem {
  fs::path path;  // canonical
  ItemPlace place;
  fs::path root;  // the repository, the primary inbox or the connector folder (canonical)
};

class PathPolicy {
 public:
  explicit PathPolicy(AllowedPlaces places);

  // A project folder: a registered repository, or a folder under a watch root that passes the
  // repository test. The canonical path, or nullopt.
  std::optional<fs::path> project(const std::string& client_path) const;
  bool is_project(const fs::path& canonical) const;

  // A task or loose item: strictly inside a project's `.in` or `_docs/feedback`, the primary
  // inbox, or listed by an enabled folder connector (below it: a direct entry unless recursive,
  // nothing hidden, its patterns passed; or an item its own closing put in its `closed` folder),
  // and neither a protected file nor holding one.
  std::optional<AcceptedItem> item(const std::string& client_path) const;
  std::optional<AcceptedItem> item_at(const fs::path& canonical) const;

  // Strictly inside the primary inbox (canonical input).
  bool in_primary_inbox(const fs::path& canonical) const;
  const fs::path& primary_inbox() const { return primary_inbox_; }

  // The path is a protected file, or a folder that holds one (canonical input).
  bool touches_protected(const fs::path& canonical) const;

 private:
  std::optional<AcceptedItem> repository_item(const fs::path& canonical) const;

  std::vector<fs::path> watch_roots_;
  std::vector<fs::path> repositories_;  // raw keys; canonicalised only when needed
  fs::path primary_inbox_;
  std::vector<ConnectorPlace> connectors_;
  std::vector<fs::path> protected_;
  std::function<bool(const fs::path&)> is_repository_;
  std::vector<fs::path> listed_files_;  // canonical
};

// Why a folder may not be a folder connector, or nullopt when it may: it must be an existing
// folder inside the home folder or a watch root, neither of those itself, and not inside a hidden
// folder there. (A connector opens its folder to item operations, so "/" would open the disk.)
std::optional<std::string> folder_connector_path_problem(const std::string& path,
                                                         const fs::path& home,
                                                         const std::vector<fs::path>& watch_roots);

// `path` equals `root` or lies below it; both already canonical.
bool lexically_within(const fs::path& path, const fs::path& root);
// `path` lies below `root` and is not `root` itself; both already canonical.
bool strictly_within(const fs::path& path, const fs::path& root);

// A single folder or file name built from client text: not empty, not "." or "..", and without
// "/", "\", ".." or NUL anywhere.
bool is_safe_client_name(std::string_view name);

}  // namespace ostrel
