/*
 * Loads connector plug-ins from a folder of shared libraries. Each ".so" whose name does not start
 * with '_' is taken in sorted name order. It is refused unless both it and its folder are owned by
 * the current user and not writable by group or others. It is then opened, asked for its entry
 * record and checked for the ABI version before create() is called. Each failure is logged and
 * that file skipped, while the others still load.
 */
#include "watcher/connectors/plugin_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <system_error>

#include "core/log.h"
#include "watcher/connectors/plugin_abi.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// lstat does not follow links, so a symbolic link is refused as neither a regular file nor a
// folder.
std::optional<std::string> owner_and_mode_problem(const fs::path& path, unsigned uid, bool folder) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "cannot be read";
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    return folder ? "is not a folder" : "is not a regular file";
  if (st.st_uid != uid) return "is not owned by the user";
  // Write permission for group or others is refused; read and execute permission for them is
  // allowed.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "is writable by group or others";
  return std::nullopt;
}

std::string dl_error_text() {
  const char* text = ::dlerror();
  return text ? text : "unknown error";
}

}  // namespace

std::optional<std::string> plugin_permission_problem(const fs::path& path, unsigned uid) {
  // The folder is checked before the file, so a folder problem is the one reported.
  if (auto problem = owner_and_mode_problem(path.parent_path(), uid, true))
    return "its folder " + *problem;
  return owner_and_mode_problem(path, uid, false);
}

std::vector<LoadedPlugin> load_plugins(const fs::path& folder) {
  std::vector<LoadedPlugin> loaded;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return loaded;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '_' || it->path().extension() != ".so") continue;
    files.push_back(it->path());
  }
  // Sorting makes the load order depend only on file names, not on directory order.
  std::sort(files.begin(), files.end());

  const unsigned uid = ::getuid();
  for (const fs::path& file : files) {
    auto fail = [&](const std::string& why) {
      log_error("Failed to load connector from " + file.string() + ": " + why);
    };
    if (auto problem = plugin_permission_problem(file, uid)) {
      fail("refused: " + *problem);
      continue;
    }
    ::dlerror();
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      fail(dl_error_text());
      continue;
    }
    // From here on, each continue drops this reference and closes the library when nothing else
    // holds it.
    std::shared_ptr<void> library(handle, [](void* h) { ::dlclose(h); });
    auto entry = reinterpret_cast<OstrelConnectorPluginEntry>(
        ::dlsym(handle, OSTREL_CONNECTOR_PLUGIN_ENTRY));
    if (!entry) {
      fail(std::string("no entry point ") + OSTREL_CONNECTOR_PLUGIN_ENTRY);
      continue;
    }
    // Exceptions thrown by plug-in code in the entry point, create() or name() end only this
    // file's load.
    try {
      const OstrelConnectorPlugin* plugin = entry();
      if (!plugin) {
        fail("the entry point returned nothing");
        continue;
      }
      if (plugin->abi_version != OSTREL_CONNECTOR_ABI_VERSION) {
        fail("ABI version " + std::to_string(plugin->abi_version) + ", expected " +
             std::to_string(OSTREL_CONNECTOR_ABI_VERSION));
        continue;
      }
      BaseConnector* raw = plugin->create ? plugin->create() : nullptr;
      if (!raw) {
        fail("it made no connector");
        continue;
      }
      // The deleter keeps the library loaded as long as the connector lives.
      std::shared_ptr<BaseConnector> connector(raw, [library](BaseConnector* c) { delete c; });
      // On this refusal the connector is deleted before the library is closed, since its deleter
      // still holds the library.
      if (connector->name().empty()) {
        fail("its connector has no name");
        continue;
      }
      loaded.push_back({file, library, std::move(connector)});
    } catch (const std::exception& e) {
      fail(e.what());
    } catch (...) {
      fail("unknown error");
    }
  }
  return loaded;
}

}  // namespace ostrel
