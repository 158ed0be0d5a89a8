#pragma once
// The little the router reads from the watcher's project registry: each project's name and, from
// its first repository, its one-line purpose and tech stack. The classifiers describe projects
// with it.
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel {

struct RegistryProject {
  std::string name;
  bool has_repos = false;  // false: purpose and tech stack are empty
  std::string purpose;
  std::vector<std::string> tech_stack;
};

struct RegistryRead {
  std::vector<RegistryProject> projects;  // in file order
  std::string error;                      // empty when read; the projects are then empty
};

// Reads `projects` of the registry file. Entries of the wrong type are passed over.
RegistryRead read_registry_projects(const std::filesystem::path& path);

// "Dropbox/Apps/Ostrel/projects.json" under the home folder.
std::filesystem::path default_registry_path();

}  // namespace ostrel
