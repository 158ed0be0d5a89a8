#pragma once
// What of a folder-connector list sent by a client may be stored.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace ostrel {

struct CheckedConnectors {
  // Set when the list does not have the shape of a connector list: nothing may be stored.
  std::optional<std::string> error;
  ojson connectors = ojson::array();  // the list to store and echo
  // One text per connector stored disabled because its path breaks the folder-connector rule.
  std::vector<std::string> disabled;
};

// The list to store, rebuilt from what was sent: each connector's known keys with their types
// (text, true or false, list of patterns), other keys only as flat values, sizes capped. An
// enabled connector whose path may not be used is kept, disabled, so the user sees it and can
// correct it.
CheckedConnectors check_folder_connectors(const ojson& sent, const std::filesystem::path& home,
                                          const std::vector<std::filesystem::path>& watch_roots);

}  // namespace ostrel
