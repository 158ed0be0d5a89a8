#pragma once
// The watcher's configuration file ~/.varnholt-config.json: built-in defaults, shallow merge with
// the file, unknown keys kept, written whole (mode 0600: it can hold tokens). Thread-safe.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.h"

namespace ostrel {

class ServiceConfig {
 public:
  explicit ServiceConfig(std::filesystem::path path);

  // The built-in defaults, in their written order, for a home folder.
  static ojson defaults(const std::filesystem::path& home);

  // Defaults merged with the file. Missing file: defaults, nothing logged. Broken file: defaults
  // and one error line; the file stays as it is until the next save.
  void load();

  ojson get() const;  // a copy of the whole configuration
  const std::filesystem::path& path() const { return path_; }

  // Applies `change` to the in-memory configuration and saves the file. The change stays in memory
  // whatever happens; the error text is returned when the save failed.
  std::optional<std::string> update(const std::function<void(ojson&)>& change);
  std::optional<std::string> save();

 private:
  std::optional<std::string> save_locked();

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  ojson config_;
};

}  // namespace ostrel
