#pragma once
// The test double of the running service: a configuration and a registry held in memory, and
// counts of what handlers asked the service to do.
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "watcher/request_context.h"

namespace ostrel {

class FakeService : public ServiceAccess {
 public:
  FakeService(ojson config, std::filesystem::path home)
      : stored(std::move(config)), home(std::move(home)) {}

  ojson stored;  // the configuration
  std::filesystem::path home;
  std::filesystem::path config_file;
  std::shared_ptr<ojson> registry = std::make_shared<ojson>(ojson::object());
  int broadcasts = 0;
  int watcher_restarts = 0;

  std::shared_ptr<const WatcherSettings> settings() const override {
    return std::make_shared<const WatcherSettings>(parse_settings(stored, home));
  }
  RegistryPtr projects() const override {
    return std::make_shared<const Registry>(Registry::from_json(*registry));
  }
  const std::filesystem::path& config_path() const override { return config_file; }
  std::optional<std::string> update_config(const std::function<void(ojson&)>& change) override {
    change(stored);
    return std::nullopt;
  }
  ojson config() const override { return stored; }
  bool update_project_record(const std::string& key,
                             const std::function<void(ojson&)>& change) override {
    if (!registry->contains(key)) return false;
    change((*registry)[key]);
    return true;
  }
  void broadcast_update() override { ++broadcasts; }
  void restart_file_watcher() override { ++watcher_restarts; }
  void broadcast_message(const ojson& message) override { messages.push_back(message); }
  void import_reminders() override { ++reminder_imports; }

  std::vector<ojson> messages;  // sent to every client
  int reminder_imports = 0;
};

}  // namespace ostrel
