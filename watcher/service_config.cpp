/*
 * Keeps the service's JSON configuration, merged over defaults built from the home folder, and the
 * WatcherSettings derived from it, all under one mutex. load reads the file; a missing file gives
 * the defaults, and an unreadable one gives the defaults plus a copy of the file and an error
 * text. load_error checks that error against the file's version and reloads once the file is whole
 * again. settings caches its result until update, override_port or a change of the file's version,
 * and takes the inbox part straight from the file on disk rather than from config_. update and
 * save write the whole config atomically and readable by its owner only.
 */
#include "watcher/service_config.h"

#include "core/config.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/stored_files.h"

namespace ostrel {

namespace fs = std::filesystem;

ServiceConfig::ServiceConfig(fs::path path, fs::path home)
    : path_(std::move(path)), home_(std::move(home)) {
  // Holds the defaults until load runs, so get works before any file is read.
  config_ = defaults(home_);
}

ojson ServiceConfig::defaults(const fs::path& home) {
  ojson d = ojson::object();
  d["watch_dirs"] = ojson::array({(home / "Dropbox").string(), (home / "Documents").string()});
  d["output_file"] = (home / "Dropbox" / "Apps" / "Ostrel" / "projects.json").string();
  d["websocket_port"] = 8765;
  d["debounce_seconds"] = 2;
  d["max_depth"] = 4;
  d["periodic_rescan_minutes"] = 15;
  d["sync_metadata_to_finder_tags"] = false;
  return d;
}

void ServiceConfig::load() {
  std::lock_guard<std::mutex> lock(mutex_);
  load_locked();
}

void ServiceConfig::load_locked() {
  ojson base = defaults(home_);
  auto read = read_json_file(path_);
  std::string error;
  // A missing file is no error; a file that exists but failed to read, or that holds something
  // other than a JSON object, is one.
  if (!read.missing && !read.value) error = describe_config_error(path_, read.error);
  if (read.value && !read.value->is_object()) {
    error = path_.string() + ": the file does not hold a JSON object";
  }
  // Dropped so the next settings call parses the newly loaded config.
  settings_.reset();
  load_error_.clear();
  if (read.missing) {
    config_ = base;
  } else if (!error.empty()) {
    log_error("Error loading config: " + error + ", using defaults");
    // The next save replaces the file: the watch folders and tokens in it must not go with it.
    auto copy = keep_corrupt_copy(path_);
    config_ = base;
    load_error_ = error;
    if (copy) load_error_ += " (a copy is kept as " + copy->string() + ")";
    // Remembers the file's version at the failure, so load_error can tell when the file has been
    // changed since.
    error_stamp_ = file_version(path_);
  } else {
    // Values in the file override the defaults; defaults fill in what the file leaves out.
    config_ = merge_config(base, *read.value);
    log_info("Loaded configuration from " + path_.string());
  }
}

void ServiceConfig::override_port(int port) {
  std::lock_guard<std::mutex> lock(mutex_);
  port_override_ = port;
  settings_.reset();
}

std::string ServiceConfig::load_error() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (load_error_.empty()) return "";
  // E.g. the user repairs the file by hand: its version changes, it now reads as an object, so it
  // is loaded and the error cleared.
  if (FileVersion now = file_version(path_); now != error_stamp_) {
    // Changed by someone else since it failed: read it again, and take it if it is whole now.
    auto read = read_json_file(path_);
    if (read.value && read.value->is_object()) {
      load_locked();
      return "";
    }
    // Still broken: the new version is remembered, so the file is read again only after its next
    // change.
    error_stamp_ = now;
  }
  return load_error_;
}

ojson ServiceConfig::get() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return config_;
}

std::optional<std::string> ServiceConfig::update(const std::function<void(ojson&)>& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  change(config_);
  settings_.reset();
  return save_locked();
}

std::shared_ptr<const WatcherSettings> ServiceConfig::settings() const {
  // Read before locking; a changed version rereads the inbox settings from disk, so inbox edits
  // take effect without load, while the other settings come from config_.
  FileVersion now = file_version(path_);
  std::lock_guard<std::mutex> lock(mutex_);
  if (settings_stamp_ != now) {
    auto read = read_json_file(path_);
    // An unreadable file gives a null pointer to the parser.
    file_inbox_ = parse_inbox_settings(read.value ? &*read.value : nullptr);
    settings_stamp_ = now;
    settings_.reset();
  }
  if (!settings_) {
    auto fresh = std::make_shared<WatcherSettings>(parse_settings(config_, home_));
    fresh->inbox = file_inbox_;
    // The port from override_port wins over any port in the config or the file.
    if (port_override_) fresh->port = *port_override_;
    settings_ = std::move(fresh);
  }
  return settings_;
}

std::optional<std::string> ServiceConfig::save() {
  std::lock_guard<std::mutex> lock(mutex_);
  return save_locked();
}

std::optional<std::string> ServiceConfig::save_locked() {
  auto err =
      write_file_atomic(write_target(path_), dump_file_json(config_), FileSecrecy::owner_only);
  if (err) {
    log_error("Error saving config: " + *err);
    return err;
  }
  log_info("Saved configuration to " + path_.string());
  // Our own save is no fix by hand.
  if (!load_error_.empty()) error_stamp_ = file_version(path_);
  return std::nullopt;
}

}  // namespace ostrel
