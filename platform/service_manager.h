#pragma once
// The user's own service manager, which keeps the two background services running while no window
// is open: systemd user units (`systemctl --user`) on Linux, launch agents (`launchctl`) on macOS.
// A service is named by its label ("com.quillfen.ostrel"); the systemd unit is the label followed
// by ".service".
//
// Every call runs the manager's command line tool and blocks until it answers or its time limit
// passes (2 seconds for questions, 10 for start, stop and restart). Safe to call from any thread;
// the manager itself serialises the effects.
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

struct ServiceStatus {
  bool running = false;  // the service's process is up (a loaded but dead unit is not running)
  std::string state;     // the manager's own word: "active", "inactive", "failed", ...
  // Set when no service manager can be asked here (no user systemd in a container, for example);
  // the text says why. `running` is then false and means nothing.
  std::optional<std::string> unavailable;
  // Set when the manager was there but the question failed (time limit, an answer not understood).
  std::optional<std::string> error;
};

struct ServiceActionResult {
  bool success = false;
  std::string message;  // one line: what happened, or why not
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Whether the service runs now.
  virtual ServiceStatus status(const std::string& label) = 0;
  // Whether the manager knows the service (its unit or property list is installed and loaded).
  // False on any failure.
  virtual bool is_loaded(const std::string& label) = 0;
  virtual ServiceActionResult start(const std::string& label) = 0;
  virtual ServiceActionResult stop(const std::string& label) = 0;
  virtual ServiceActionResult restart(const std::string& label) = 0;
};

// `systemctl --user` with the unit "<label>.service".
std::unique_ptr<ServiceManager> make_systemd_user_service_manager();
// `launchctl` in the user's graphical domain, with the property list
// ~/Library/LaunchAgents/<label>.plist.
std::unique_ptr<ServiceManager> make_launchctl_service_manager();
// The backend for this operating system.
std::unique_ptr<ServiceManager> make_service_manager();

// The router service's label, in both service managers.
inline constexpr const char* kRouterServiceLabel = "com.quillfen.ostrel";
inline constexpr const char* kWatcherServiceLabel = "com.quillfen.varnholt";

}  // namespace ostrel
