/*
 * Decides which filesystem paths a client request may act on. PathPolicy canonicalises its allowed
 * places once when it is built. item() and project() then canonicalise the client path and test
 * it. Protected files are refused first, and a repository inbox or feedback folder wins over the
 * primary inbox, folder connectors and listed files. Free functions check client names and whether
 * a folder may become a connector.
 */
#include "watcher/path_policy.h"

#include <iterator>

#include "core/glob.h"
#include "core/paths.h"

namespace ostrel {

std::vector<fs::path> watcher_protected_files(const fs::path& home) {
  return {
      home / ".varnholt-config.json",
      home / ".ostrel-config.json",
      home / ".ostrel" / "gmail-token.json",
      home / ".ostrel" / "gmail-credentials.json",
  };
}

// Compares whole components, not strings, so "/a/bc" is not within "/a/b". An empty root contains
// nothing.
bool lexically_within(const fs::path& path, const fs::path& root) {
  if (root.empty()) return false;
  auto pi = path.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
    if (pi == path.end() || *pi != *ri) return false;
  }
  return true;
}

bool strictly_within(const fs::path& path, const fs::path& root) {
  // A path equal to the root does not count.
  return lexically_within(path, root) && path != root;
}

bool is_safe_client_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Any ".." substring is refused, so "a..b" is rejected too.
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

namespace {

std::vector<fs::path> canonical_all(const std::vector<fs::path>& paths) {
  std::vector<fs::path> out;
  for (const auto& p : paths) {
    // Empty paths are dropped rather than canonicalised.
    if (!p.empty()) out.push_back(canonical_form(p));
  }
  return out;
}

std::vector<ConnectorPlace> canonical_all(std::vector<ConnectorPlace> places) {
  std::vector<ConnectorPlace> out;
  for (auto& c : places) {
    // Connectors with an empty path are dropped, and the rest keep their patterns.
    if (c.path.empty()) continue;
    c.path = canonical_form(c.path);
    out.push_back(std::move(c));
  }
  return out;
}

bool has_hidden_part(const fs::path& relative) {
  for (const auto& part : relative) {
    // Any component starting with "." counts, including the last one.
    if (part.string().starts_with(".")) return true;
  }
  return false;
}

bool matches_any(const std::string& name, const std::vector<std::string>& patterns) {
  for (const auto& p : patterns) {
    if (glob_match(p, name)) return true;
  }
  return false;
}

// What the connector's listing shows, or what closing one of its entries made.
bool lists(const ConnectorPlace& c, const fs::path& canonical) {
  // The connector folder itself is not one of its entries.
  if (!strictly_within(canonical, c.path)) return false;
  fs::path relative = canonical.lexically_relative(c.path);
  if (has_hidden_part(relative)) return false;
  auto depth = std::distance(relative.begin(), relative.end());
  // Entries directly under a top-level "closed" folder are shown even by a non-recursive
  // connector, and include patterns do not apply to them. Exclude patterns still do. For example,
  // relative "closed/x.md" has depth 2.
  bool closed_entry = depth == 2 && *relative.begin() == "closed";
  // Otherwise a non-recursive connector shows only direct children.
  if (depth > 1 && !c.recursive && !closed_entry) return false;
  std::string name = canonical.filename().string();
  // Exclude patterns match the file name only and take precedence over include patterns.
  if (matches_any(name, c.exclude_patterns)) return false;
  return closed_entry || c.include_patterns.empty() || matches_any(name, c.include_patterns);
}

}  // namespace

std::optional<std::string> folder_connector_path_problem(const std::string& path,
                                                         const fs::path& home,
                                                         const std::vector<fs::path>& watch_roots) {
  // Returns the reason for refusal, or nullopt when the folder is acceptable.
  if (path.find('\0') != std::string::npos) return "the path holds a NUL";
  fs::path given(path);
  if (!given.is_absolute()) return "the path is not absolute";
  std::error_code ec;
  // A filesystem error counts the same as a missing folder.
  if (!fs::is_directory(given, ec)) return "no such folder";
  fs::path canonical = canonical_form(given);
  std::vector<fs::path> bases = canonical_all(watch_roots);
  bases.push_back(canonical_form(home));
  bool inside = false;
  for (const auto& base : bases) {
    // The folder must lie strictly below home or a watch root, with no hidden component below that
    // base.
    if (canonical == base) return "the home folder or a watch folder itself";
    if (strictly_within(canonical, base) && !has_hidden_part(canonical.lexically_relative(base)))
      inside = true;
  }
  if (!inside) return "not inside the home folder or a watch folder, or inside a hidden folder";
  return std::nullopt;
}

PathPolicy::PathPolicy(AllowedPlaces places)
    : watch_roots_(canonical_all(places.watch_roots)),
      repositories_(std::move(places.repositories)),
      primary_inbox_(places.primary_inbox.empty() ? fs::path()
                                                  : canonical_form(places.primary_inbox)),
      connectors_(canonical_all(places.folder_connectors)),
      protected_(canonical_all(places.protected_files)),
      is_repository_(std::move(places.is_repository)),
      listed_files_(canonical_all(places.listed_files)) {}

bool PathPolicy::is_project(const fs::path& canonical) const {
  std::error_code ec;
  if (!fs::is_directory(canonical, ec)) return false;
  // A directory that is a protected file, or that holds one below it, is never a project.
  if (touches_protected(canonical)) return false;
  for (const auto& root : watch_roots_) {
    // A folder below a watch root counts only when the repository test accepts it. With no test
    // set, only registry keys count.
    if (strictly_within(canonical, root) && is_repository_ && is_repository_(canonical)) {
      return true;
    }
  }
  for (const auto& key : repositories_) {
    // Registry keys are canonicalised again on every check.
    if (canonical_form(key) == canonical) return true;
  }
  return false;
}

std::optional<fs::path> PathPolicy::project(const std::string& client_path) const {
  // Empty paths and paths containing NUL are refused before canonicalisation.
  if (client_path.empty() || client_path.find('\0') != std::string::npos) return std::nullopt;
  fs::path canonical = canonical_form(client_path);
  if (!is_project(canonical)) return std::nullopt;
  return canonical;
}

bool PathPolicy::in_primary_inbox(const fs::path& canonical) const {
  return strictly_within(canonical, primary_inbox_);
}

bool PathPolicy::touches_protected(const fs::path& canonical) const {
  for (const auto& f : protected_) {
    // True when the path is a protected file or any folder above one, so the home folder itself is
    // refused.
    if (lexically_within(f, canonical)) return true;
  }
  return false;
}

std::optional<AcceptedItem> PathPolicy::item(const std::string& client_path) const {
  if (client_path.empty() || client_path.find('\0') != std::string::npos) return std::nullopt;
  return item_at(canonical_form(client_path));
}

std::optional<AcceptedItem> PathPolicy::item_at(const fs::path& canonical) const {
  if (touches_protected(canonical)) return std::nullopt;
  // A repository's inbox comes first, also where a connector or the primary inbox holds it.
  if (auto in_repo = repository_item(canonical)) return in_repo;
  // Only things inside the primary inbox are accepted, not the inbox folder itself.
  if (in_primary_inbox(canonical)) {
    return AcceptedItem{canonical, ItemPlace::primary_inbox, primary_inbox_};
  }
  for (const auto& c : connectors_) {
    if (lists(c, canonical)) return AcceptedItem{canonical, ItemPlace::folder_connector, c.path};
  }
  for (const auto& f : listed_files_) {
    // Listed files must match exactly, and their parent folder is used as the base.
    if (f == canonical) return AcceptedItem{canonical, ItemPlace::folder_connector, f.parent_path()};
  }
  return std::nullopt;
}

std::optional<AcceptedItem> PathPolicy::repository_item(const fs::path& canonical) const {
  // The nearest enclosing `.in` or `_docs/feedback` decides which repository the item is in.
  for (fs::path dir = canonical.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
    if (dir.filename() == ".in") {
      fs::path repo = dir.parent_path();
      // If that repository is not a project, the item is refused outright and no other place is
      // tried.
      if (!is_project(repo)) return std::nullopt;
      return AcceptedItem{canonical, ItemPlace::repository_inbox, repo};
    }
    if (dir.filename() == "feedback" && dir.parent_path().filename() == "_docs") {
      fs::path repo = dir.parent_path().parent_path();
      if (!is_project(repo)) return std::nullopt;
      return AcceptedItem{canonical, ItemPlace::repository_feedback, repo};
    }
  }
  return std::nullopt;
}

}  // namespace ostrel
