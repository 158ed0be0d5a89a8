/*
 * Gives a handler lazily fetched, request-long snapshots of the service. settings() and registry()
 * ask ServiceAccess once and keep the result; paths() builds its PathPolicy once from those same
 * snapshots, the searched files and the protected files. connectors() asks the service on every
 * call and throws when it has none.
 */
#include "watcher/request_context.h"

#include <stdexcept>

#include "watcher/project_detector/repository.h"

namespace ostrel {

RequestContext::RequestContext(ServiceAccess& service, const Platform& platform, std::string client)
    : service(service), platform(platform), client(std::move(client)) {}

const WatcherSettings& RequestContext::settings() {
  // Later calls return this snapshot even if the service publishes new settings during the
  // request.
  if (!settings_) settings_ = service.settings();
  return *settings_;
}

const Registry& RequestContext::registry() {
  if (!registry_) registry_ = service.projects();
  return *registry_;
}

ConnectorRegistry& RequestContext::connectors() {
  ConnectorRegistry* registry = service.connectors();
  if (!registry) throw std::runtime_error("no connectors are installed");
  return *registry;
}

const PathPolicy& RequestContext::paths() {
  if (paths_) return *paths_;
  const WatcherSettings& s = settings();
  AllowedPlaces places;
  places.watch_roots = s.watch_roots;
  // Every registry key becomes an allowed repository.
  for (const Registry::Entry& entry : registry().entries()) {
    places.repositories.emplace_back(entry.key);
  }
  places.primary_inbox = s.primary_inbox();
  for (const FolderConnector& c : s.folder_connectors) {
    // Connectors that are disabled or have no path add no place.
    if (c.enabled && !c.path.empty())
      places.folder_connectors.push_back(
          {c.path, c.recursive, c.include_patterns, c.exclude_patterns});
  }
  // A file-search chip dropped on a project moves its file, as a Desktop chip does.
  places.listed_files = service.searched_files();
  places.protected_files = watcher_protected_files(s.home);
  // The service's own configuration file is protected as well as the watcher's files under the
  // home.
  places.protected_files.push_back(service.config_path());
  places.is_repository = [](const fs::path& dir) { return is_repo_directory(dir); };
  paths_.emplace(std::move(places));
  return *paths_;
}

}  // namespace ostrel
