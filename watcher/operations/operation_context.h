#pragma once
// What the task and inbox item operations need to know, taken once per request.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "watcher/path_policy.h"

namespace ostrel {

class Opener;

struct OperationContext {
  ojson config = ojson::object();         // the watcher configuration
  std::shared_ptr<const ojson> registry;  // repository key -> record
  fs::path home;
  std::vector<fs::path> watch_roots;                   // as configured, in order
  fs::path primary_inbox;                              // ~/Dropbox/.in
  std::vector<ConnectorPlace> folder_connectors;       // enabled ones
  std::function<bool(const fs::path&)> is_repository;  // the repository test
  std::vector<fs::path> protected_files;               // configuration and token files
  Opener* opener = nullptr;                            // open_path, open_folder_on_move
  // Publishes a copy of the registry with one record changed; false when the key is absent.
  std::function<bool(const std::string& key, const std::function<void(ojson&)>& change)>
      update_record;

  // The places a client path may act on, from the fields above.
  PathPolicy policy() const;
};

// Fills watch roots, the primary inbox and the enabled folder connectors from a configuration.
OperationContext make_operation_context(ojson config, std::shared_ptr<const ojson> registry,
                                        const fs::path& home);

}  // namespace ostrel
