#include "watcher/folder_connector_check.h"

#include "watcher/path_policy.h"

namespace ostrel {

CheckedConnectors check_folder_connectors(const ojson& sent, const std::filesystem::path& home,
                                          const std::vector<std::filesystem::path>& watch_roots) {
  CheckedConnectors checked;
  if (!sent.is_array()) return checked;
  for (const ojson& entry : sent) {
    ojson stored = entry;
    std::string path = json_string(entry, "path");
    if (json_bool(entry, "enabled", true) && !path.empty()) {
      if (auto problem = folder_connector_path_problem(path, home, watch_roots)) {
        stored["enabled"] = false;
        checked.disabled.push_back("Folder connector '" + json_string(entry, "id") +
                                   "' is disabled: " + path + ": " + *problem);
      }
    }
    checked.connectors.push_back(std::move(stored));
  }
  return checked;
}

}  // namespace ostrel
