/*
 * Builds the per-request OperationContext from a configuration, a repository registry and a home
 * folder, and turns it into a PathPolicy on demand. make_operation_context fills the fields, and
 * policy() copies them into AllowedPlaces, adding each registry key as a repository path.
 */
#include "watcher/operations/operation_context.h"

#include "watcher/folder_contents.h"

namespace ostrel {

PathPolicy OperationContext::policy() const {
  AllowedPlaces places;
  places.watch_roots = watch_roots;
  // A null or non-object registry adds no repositories, and keys are used as paths exactly as
  // written.
  if (registry && registry->is_object()) {
    for (const auto& item : registry->items()) places.repositories.emplace_back(item.key());
  }
  places.primary_inbox = primary_inbox;
  places.folder_connectors = folder_connectors;
  places.protected_files = protected_files;
  places.is_repository = is_repository;
  return PathPolicy(std::move(places));
}

OperationContext make_operation_context(ojson config, std::shared_ptr<const ojson> registry,
                                        const fs::path& home) {
  OperationContext ctx;
  ctx.home = home;
  ctx.registry = std::move(registry);
  auto dirs = config.find("watch_dirs");
  if (dirs != config.end() && dirs->is_array()) {
    for (const auto& d : *dirs) {
      // Non-string and empty entries are skipped, so the remaining roots keep their configured
      // order.
      if (d.is_string() && !d.get<std::string>().empty())
        ctx.watch_roots.emplace_back(d.get<std::string>());
    }
  }
  ctx.primary_inbox = primary_inbox_path(home);
  ctx.protected_files = watcher_protected_files(home);
  for (const auto& c : folder_connectors(config, home)) {
    // Disabled connectors and connectors with an empty path are left out here.
    if (c.enabled && !c.path.empty())
      ctx.folder_connectors.push_back(
          {c.path, c.recursive, c.include_patterns, c.exclude_patterns});
  }
  // The configuration is moved last, after folder_connectors has read it.
  ctx.config = std::move(config);
  return ctx;
}

}  // namespace ostrel
