#pragma once
// The test double of the running service: a configuration and a registry held in memory, and
// counts of what handlers asked the service to do.
#include <filesystem>
#include <memory>
#include <utility>

#include "watcher/request_context.h"

namespace ostrel {

class FakeService : public ServiceAccess {
 public:
  FakeService(ojson config, std::filesystem::path home)
      : config(std::move(config)), home(std::move(home)) {}

  ojson config;
  std::filesystem::path home;
  std::filesystem::path config_file;
  std::shared_ptr<ojson> registry = std::make_shared<ojson>(ojson::object());
  int broadcasts = 0;
  int watcher_restarts = 0;

  std::shared_ptr<const WatcherSettings> settings() const override {
    return std::make_shared<const WatcherSettings>(parse_settings(config, home));
  }
  RegistryPtr projects() const override { return registry; }
  const std::filesystem::path& config_path() const override { return config_file; }
  std::optional<std::string> update_config(const std::function<void(ojson&)>& change) override {
    change(config);
    return std::nullopt;
  }
  bool update_project_record(const std::string& key,
                             const std::function<void(ojson&)>& change) override {
    if (!registry->contains(key)) return false;
    change((*registry)[key]);
    return true;
  }
  void broadcast_update() override { ++broadcasts; }
  void restart_file_watcher() override { ++watcher_restarts; }
};

}  // namespace ostrel
