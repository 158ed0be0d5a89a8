#pragma once
// What a message handler may use besides the request's own fields.
//
// The settings and the registry are taken once, at first use, and stay as they were for the rest
// of the request; the places a client path may act on (paths()) are built from them. The service
// behind it is VarnholtService; tests hand in a fake. A context serves one request on one thread.
#include <filesystem>
#include <vector>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "platform/platform.h"
#include "watcher/path_policy.h"
#include "watcher/registry.h"
#include "watcher/settings.h"

namespace ostrel {

class ConnectorRegistry;

// The service as handlers see it. Every method is safe from any thread.
class ServiceAccess {
 public:
  virtual ~ServiceAccess() = default;
  virtual std::shared_ptr<const WatcherSettings> settings() const = 0;
  // Repository key -> record (see watcher/registry.h).
  virtual RegistryPtr projects() const = 0;
  virtual const std::filesystem::path& config_path() const = 0;
  // The configuration as stored, for the handlers that echo or edit its lists; read settings()
  // for everything else.
  virtual ojson config() const = 0;
  // Changes the configuration in memory and saves the file; the error text when the save failed
  // (the change stays in memory).
  virtual std::optional<std::string> update_config(const std::function<void(ojson&)>& change) = 0;
  // Publishes a copy of the registry with one record changed; false when the key is absent.
  virtual bool update_project_record(const std::string& key,
                                     const std::function<void(ojson&)>& change) = 0;
  // Builds one "update" and sends it to every client; not waited for.
  virtual void broadcast_update() = 0;
  // Sends one message to every client (pushes other than "update").
  virtual void broadcast_message(const ojson& message) = 0;
  // Imports the reminders now (the step that also follows every periodic scan). Run on the loop.
  virtual void import_reminders() = 0;
  // Stops the file watching and starts it again with the current settings. Blocking: run it on a
  // worker. A failure is logged and may leave the watching off.
  virtual void restart_file_watcher() = 0;
  // The connectors (watcher/connectors/connector_registry.h); null until they are installed.
  virtual ConnectorRegistry* connectors() const { return nullptr; }
  // Files the last push listed from a file search; item operations may move them.
  virtual std::vector<std::filesystem::path> searched_files() const { return {}; }
};

class RequestContext {
 public:
  RequestContext(ServiceAccess& service, const Platform& platform, std::string client);
  RequestContext(const RequestContext&) = delete;
  RequestContext& operator=(const RequestContext&) = delete;

  ServiceAccess& service;
  const Platform& platform;
  const std::string client;  // the peer's address and port, as logged: "127.0.0.1:54321"

  const WatcherSettings& settings();
  // Repository key -> record.
  const Registry& registry();
  // Where a client path may act: the registry's repositories and the folders below the watch
  // roots that pass the repository test, the primary inbox, the enabled folder connectors; never
  // the watcher's configuration or token files.
  const PathPolicy& paths();
  // The service's connectors; throws when none are installed (the handler then fails as a whole).
  ConnectorRegistry& connectors();

 private:
  std::shared_ptr<const WatcherSettings> settings_;
  RegistryPtr registry_;
  std::optional<PathPolicy> paths_;
};

}  // namespace ostrel
