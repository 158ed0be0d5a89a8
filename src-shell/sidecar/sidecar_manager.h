#pragma once
// The supervisor: keeps the watcher (varnholt-service) and the router (ostrel-service) running,
// as launch agents where they exist, otherwise as children of the desktop app.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "src-shell/sidecar/managed_process.h"
#include "src-shell/sidecar/system.h"

namespace ostrel::sidecar {

inline constexpr const char* kRouterName = "ostrel-service";
inline constexpr const char* kWatcherName = "varnholt-service";
inline constexpr int kWatcherPort = 8765;

struct SidecarStatus {
  bool router_running = false;
  bool watcher_running = false;
};

// <name>-<target triple>: the file name of a built service executable.
std::string service_executable_name(const std::string& name);
// A development project root holds CMakeLists.txt and src-shell/.
bool is_project_root(const std::filesystem::path& dir);

class SidecarManager {
 public:
  explicit SidecarManager(std::shared_ptr<SidecarSystem> system);

  void set_bin_dir(const std::filesystem::path& dir);
  void set_project_root(const std::filesystem::path& dir);
  void set_dashboard_dir(const std::filesystem::path& dir);
  std::filesystem::path bin_dir();
  std::optional<std::filesystem::path> dashboard_dir();

  std::optional<std::filesystem::path> resolve_project_root();
  MaybeError start_local_process(const std::string& name);
  void stop_all();
  SidecarStatus get_status();
  bool is_port_in_use();

  MaybeError ensure_all();
  void health_check();
  MaybeError restart_sidecar(const std::string& name);

  // Once set, nothing new is started and waits end early; the app is quitting.
  void begin_quit() { quitting_ = true; }
  bool quitting() const { return quitting_; }
  // Sleeps in short steps; false when a quit began meanwhile.
  bool pause(std::chrono::milliseconds duration);

  SidecarSystem& system() { return *system_; }
  // The child's pid in a slot, for diagnostics and tests.
  std::optional<pid_t> child_pid(const std::string& name);

 private:
  std::filesystem::path find_executable_candidate(const std::string& name);
  EnvVars environment_for(const std::string& name);
  bool wait_for_port();
  bool router_process_found();
  void ensure_watcher(std::vector<std::string>& errors);
  void ensure_router(std::vector<std::string>& errors);

  std::shared_ptr<SidecarSystem> system_;
  std::atomic<bool> quitting_{false};
  // One lock per field; slot lock first, then at most one path lock, never two slots together.
  std::mutex router_mutex_;
  ManagedProcess router_process_;
  std::mutex watcher_mutex_;
  ManagedProcess watcher_process_;
  std::mutex bin_dir_mutex_;
  std::filesystem::path bin_dir_;
  std::mutex project_root_mutex_;
  std::optional<std::filesystem::path> project_root_;
  std::mutex dashboard_dir_mutex_;
  std::optional<std::filesystem::path> dashboard_dir_;
};

}  // namespace ostrel::sidecar
