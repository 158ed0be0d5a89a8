/*
 * Handles the two requests that hide a project from the list and bring it back. Both edit the
 * configuration's ignored_projects array through update_config, matching entries by
 * project_list_key of the given path, and reply with the resulting list. Removal stores a display
 * name next to the key, looked up while the registry still lists the project. Restoring drops the
 * first matching entry and reports its name. Apart from an empty path on removal and an unknown
 * key on restore, both end with a rescan follow-up so discovery applies the change.
 */
#include "watcher/projects/project_list_messages.h"

#include "watcher/request_context.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// A missing or non-array ignored_projects reads as an empty list, so a hand-edited configuration
// never stops the handlers.
ojson ignored_list(const ojson& config) {
  auto it = config.find("ignored_projects");
  return it != config.end() && it->is_array() ? *it : ojson::array();
}

// Entries are compared by their normalised key, so two spellings of one folder match; a non-object
// entry never matches.
bool same_entry(const ojson& entry, const std::string& key) {
  return entry.is_object() && project_list_key(json_string(entry, "path")) == key;
}

// The name the list shows: the registry's name when the project is listed, else the folder's.
std::string display_name(ServiceAccess& service, const std::string& key) {
  // Linear pass over every registry item: several paths may map to one key, and the first of them
  // with a non-empty repo_name wins.
  RegistryPtr registry = service.projects();
  if (registry) {
    for (const auto& [path, record] : registry->items()) {
      if (project_list_key(path) != key) continue;
      std::string name = json_string(record, "repo_name");
      if (!name.empty()) return name;
    }
  }
  return fs::path(key).filename().string();
}

}  // namespace

HandlerResult handle_remove_project(const ojson& request, RequestContext& ctx) {
  ojson reply = make_reply("remove_project_result");
  const std::string path = json_string(request, "path");
  if (path.empty()) {
    reply["success"] = false;
    reply["error"] = "No project path given";
    reply["ignored_projects"] = ignored_list(ctx.service.config());
    return HandlerResult::of(std::move(reply));
  }
  const std::string key = project_list_key(path);
  // Looked up before the configuration changes, while the registry still lists the project under
  // its own name.
  const std::string name = display_name(ctx.service, key);
  ojson list;
  const std::optional<std::string> error = ctx.service.update_config([&](ojson& config) {
    list = ignored_list(config);
    for (const ojson& entry : list) {
      // The early return leaves `list` as the current list, so the reply still shows what is
      // hidden.
      if (same_entry(entry, key)) return;  // removing twice changes nothing
    }
    list.push_back({{"name", name}, {"path", key}});
    config["ignored_projects"] = list;
  });
  reply["success"] = !error.has_value();
  if (error) reply["error"] = *error;
  reply["ignored_projects"] = list;
  // The rescan drops it from the registry and its "update" tells every client.
  return HandlerResult::of(std::move(reply)).then(FollowUp::scan());
}

HandlerResult handle_restore_project(const ojson& request, RequestContext& ctx) {
  ojson reply = make_reply("restore_project_result");
  const std::string key = project_list_key(json_string(request, "path"));
  bool found = false;
  std::string name;
  ojson list;
  const std::optional<std::string> error = ctx.service.update_config([&](ojson& config) {
    list = ojson::array();
    for (const ojson& entry : ignored_list(config)) {
      // Only the first matching entry is dropped; any later duplicate stays in the list.
      if (!found && same_entry(entry, key)) {
        found = true;
        name = json_string(entry, "name");
        continue;
      }
      list.push_back(entry);
    }
    // The configuration is written back only when an entry was actually removed.
    if (found) config["ignored_projects"] = list;
  });
  // An entry without a stored name falls back to the folder name, e.g. key "/h/acme/api" gives
  // "api".
  if (name.empty()) name = fs::path(key).filename().string();
  reply["ignored_projects"] = list;
  if (!found) {
    reply["success"] = false;
    reply["error"] = "Project is not hidden: " + key;
    return HandlerResult::of(std::move(reply));
  }
  reply["success"] = !error.has_value();
  reply["name"] = name;
  if (error) reply["error"] = *error;
  return HandlerResult::of(std::move(reply)).then(FollowUp::scan());
}

}  // namespace ostrel
