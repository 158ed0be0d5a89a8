/*
 * Builds an OperationContext from the running service. It replaces the watch roots with the
 * service's own list, adds the service's config file to the protected set, and wires in the
 * repository test, the opener and the record updates.
 */
#include "core/paths.h"
#include "platform/opener.h"
#include "watcher/operations/item_operations.h"
#include "watcher/project_detector/repository.h"
#include "watcher/varnholt_service.h"

namespace ostrel {

OperationContext operation_context_for(VarnholtService& service) {
  // The opener is made on the first call and shared by every context after that.
  static const std::unique_ptr<Opener> opener = make_opener();
  OperationContext ctx = make_operation_context(service.config(), service.projects(), home_dir());
  ctx.watch_roots = service.watch_dirs();
  ctx.protected_files.push_back(service.config_path());
  ctx.is_repository = [](const fs::path& dir) { return is_repo_directory(dir); };
  ctx.opener = opener.get();
  // The service is captured by reference, so the context must not outlive it.
  ctx.update_record = [&service](const std::string& key,
                                 const std::function<void(ojson&)>& change) {
    return service.update_project_record(key, change);
  };
  return ctx;
}

}  // namespace ostrel
