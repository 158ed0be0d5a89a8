/*
 * Reads the project registry's JSON into a list of projects: each entry's name plus the purpose
 * and tech stack of its first repository only. A missing or malformed file yields an error message
 * and no projects.
 */
#include "router/project_registry.h"

#include "core/json.h"
#include "core/paths.h"

namespace ostrel {

RegistryRead read_registry_projects(const std::filesystem::path& path) {
  RegistryRead read;
  JsonFileRead file = read_json_file(path);
  if (!file.value) {
    // A missing file gets its own message; other read or parse errors are passed through
    // unchanged.
    read.error = file.missing ? "No such file: " + path.string() : file.error;
    return read;
  }
  if (!file.value->is_object() || !file.value->contains("projects") ||
      !(*file.value)["projects"].is_array()) {
    read.error = "no list of projects in " + path.string();
    return read;
  }
  for (const ojson& group : (*file.value)["projects"]) {
    // Non-object entries are skipped, so the result can be shorter than the JSON array.
    if (!group.is_object()) continue;
    RegistryProject project;
    project.name = json_string(group, "project_name");
    if (group.contains("repos") && group["repos"].is_array() && !group["repos"].empty()) {
      // Only the first repository is read; later repositories are ignored.
      const ojson& first = group["repos"][0];
      project.has_repos = true;
      project.purpose = json_string(first, "raison_detre");
      if (first.is_object() && first.contains("tech_stack") && first["tech_stack"].is_array()) {
        for (const ojson& tech : first["tech_stack"]) {
          // Non-string tech stack entries are dropped.
          if (tech.is_string()) project.tech_stack.push_back(tech.get<std::string>());
        }
      }
    }
    read.projects.push_back(std::move(project));
  }
  return read;
}

std::filesystem::path default_registry_path() {
  return home_dir() / "Dropbox" / "Apps" / "Ostrel" / "projects.json";
}

}  // namespace ostrel
