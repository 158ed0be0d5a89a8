/*
 * Lists the folders where the service and item operations write files, each with a depth. Each
 * folder goes to the path-based overload together with the one-minute age, and the total removed
 * is logged. The repository folders come from the registry as it is at the moment of the call, so
 * only repositories found by a scan before then are covered.
 */
#include "watcher/stale_temporaries.h"

#include <chrono>

#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"
#include "watcher/varnholt_service.h"

namespace ostrel {

namespace {
// Younger ones may belong to a write still under way in another process (the router's moves).
constexpr std::chrono::seconds kStaleAfter{60};
}  // namespace

void remove_stale_temporaries(const VarnholtService& service) {
  struct Place {
    fs::path dir;
    int depth;
  };
  // The settings and the registry are each read once here and held for the whole pass.
  const auto settings = service.settings();
  std::vector<Place> places = {
      {service.config_path().parent_path(), 0},
      {settings->output_file.parent_path(), 0},
      {settings->primary_inbox(), 1},
  };
  RegistryPtr registry = service.projects();
  for (const Registry::Entry& entry : registry->entries()) {
    // Each registry key is used directly as the repository's folder path.
    fs::path repo(entry.key);
    places.push_back({repo / ".in", 3});
    places.push_back({repo / "_docs" / "feedback", 0});
  }
  int removed = 0;
  for (const auto& place : places)
    removed += remove_stale_temporaries(place.dir, place.depth, kStaleAfter);
  // Nothing is logged when no temporary file was removed.
  if (removed > 0)
    log_info("Removed " + std::to_string(removed) + " temporary files left by interrupted writes");
}

}  // namespace ostrel
