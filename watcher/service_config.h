#pragma once
// The watcher's configuration file ~/.varnholt-config.json: built-in defaults, shallow merge with
// the file, unknown keys kept, written whole (mode 0600: it can hold tokens), and the typed
// settings parsed from it. Thread-safe.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/file_io.h"
#include "core/json.h"
#include "watcher/settings.h"

namespace ostrel {

class ServiceConfig {
 public:
  ServiceConfig(std::filesystem::path path, std::filesystem::path home);

  // The built-in defaults, in their written order, for a home folder.
  static ojson defaults(const std::filesystem::path& home);

  // Defaults merged with the file. Missing file: defaults, nothing logged. Broken file: defaults,
  // one error line naming file, line and column, and a copy of it kept beside it (".corrupt-" and
  // a time stamp), since the next save replaces it.
  void load();

  // Why the file could not be read, for the dashboard; empty when it was read (or is missing).
  // While the file is broken, a version fixed by hand is loaded as soon as this is asked.
  std::string load_error();

  // The port from the command line: used whatever the file says, and never saved.
  void override_port(int port);

  ojson get() const;  // a copy of the whole configuration

  // The settings of the configuration in memory. The two inbox settings are the file's own, read
  // again whenever the file has changed, so that edits by hand apply at once.
  std::shared_ptr<const WatcherSettings> settings() const;
  const std::filesystem::path& path() const { return path_; }

  // Applies `change` to the in-memory configuration and saves the file. The change stays in memory
  // whatever happens; the error text is returned when the save failed.
  std::optional<std::string> update(const std::function<void(ojson&)>& change);
  std::optional<std::string> save();

 private:
  std::optional<std::string> save_locked();
  void load_locked();

  std::filesystem::path path_;
  std::filesystem::path home_;
  mutable std::mutex mutex_;
  ojson config_;
  // Rebuilt when the configuration in memory or the file changes.
  mutable std::shared_ptr<const WatcherSettings> settings_;
  mutable std::optional<FileVersion> settings_stamp_;
  mutable InboxSettings file_inbox_;
  std::string load_error_;
  FileVersion error_stamp_;  // the file as it was when it failed, or as our save left it
  std::optional<int> port_override_;
};

}  // namespace ostrel
