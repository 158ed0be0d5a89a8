#pragma once
// Loading connector plug-ins (plugin_abi.h) from a folder.
//
// Plug-ins are code: only files the user owns and that nobody else may write, in a folder with
// the same properties, are loaded; anything else is refused and logged. Files are taken in name
// order; names beginning with "_" or not ending in ".so" are skipped. A library that fails to
// load, lacks the entry point, has another ABI version, or whose create() throws or returns
// nothing is logged ("Failed to load connector from <file>: <why>") and skipped.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "watcher/connectors/connector.h"

namespace ostrel {

struct LoadedPlugin {
  std::filesystem::path file;
  std::shared_ptr<void> library;  // closes the library when the last holder lets go
  std::shared_ptr<BaseConnector> connector;
};

// Why `path` may not be loaded as code owned by user `uid`, or nothing when it may.
std::optional<std::string> plugin_permission_problem(const std::filesystem::path& path,
                                                     unsigned uid);

std::vector<LoadedPlugin> load_plugins(const std::filesystem::path& folder);

}  // namespace ostrel
