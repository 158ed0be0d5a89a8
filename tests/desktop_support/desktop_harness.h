#pragma once
// Runs the real desktop app under a private X server and D-Bus session, with a temporary HOME,
// stand-in services beside a copy of the app (or an installed app with its own services), and
// stand-ins for launchctl, pgrep and xdg-open.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/process.h"

namespace ostrel::desktop_test {

namespace fs = std::filesystem;

// Polls `condition` every 50 ms until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(45));
bool port_8765_in_use();
bool process_alive(pid_t pid);  // exists and is not a zombie
// Live processes whose program file lies under `dir`.
std::vector<pid_t> processes_under(const fs::path& dir);

class XServer {
 public:
  XServer();
  ~XServer();
  bool ok() const { return child_ != nullptr; }
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<ChildProcess> child_;
  std::string display_;
};

// A session bus of its own, shared by the programs a test starts on it; with the stand-ins of a
// desktop session's tray host and notification server (stand_in_session.py) when asked.
class SessionBus {
 public:
  SessionBus(const fs::path& dir, bool desktop_stand_ins);
  ~SessionBus();
  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }
  // "<bus name> <object path>" of each item registered with the tray host.
  std::vector<std::string> tray_items() const;
  // Each notification shown: {"app", "summary", "body", "desktop_entry"}.
  std::vector<ojson> notifications() const;
  std::string stand_ins_log() const;  // their standard error
  // Runs tray_client.py on an item: its JSON answer, nullopt on failure.
  std::optional<ojson> tray_client(const std::string& item, std::vector<std::string> args) const;

 private:
  fs::path dir_;
  std::unique_ptr<ChildProcess> daemon_, stand_ins_;
  std::string address_;
};

struct AppSetup {
  // Run this installed program, which finds its own services, instead of a copy of the built app
  // beside stand-in services.
  std::optional<fs::path> installed;
  // Start the app on this bus instead of a private one per run (dbus-run-session).
  const SessionBus* bus = nullptr;
  std::vector<std::pair<std::string, std::string>> env;  // set besides the usual ones
};

class DesktopApp {
 public:
  // `root` is reused across runs to keep the same HOME (local storage).
  DesktopApp(const XServer& x, const fs::path& root, AppSetup setup = {});
  ~DesktopApp();

  bool start();
  // Launches the app once more, as a user would, while this one runs; its result.
  ProcessResult launch_again();
  // Waits for the app to end; its exit status, nullopt after `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  void terminate_app(int sig);  // signals the app itself (not the D-Bus session around it)
  pid_t app_pid();

  // Runs xdotool (or another X client) on the app's display; the exit status and output.
  ProcessResult x_command(std::vector<std::string> argv);
  std::optional<std::string> visible_window();  // the shown "Ostrel" window's id
  bool close_window(const std::string& id);
  bool screenshot(const fs::path& png);
  // Takes screenshots until the window's page area (below the menu bar) shows something other
  // than one flat colour; false when it stays blank.
  bool screenshot_when_painted(const fs::path& png);
  // Serve the page built into the app instead of the test page.
  void use_built_in_page() { built_in_page_ = true; }
  // Serve a dashboard build on disk instead of the test page.
  void use_page(const fs::path& dir) { page_dir_ = dir; }
  // Removes a stand-in service from beside the app: it can then not be started.
  void remove_service(const std::string& name);
  std::string stderr_text();

  std::string stdout_text();
  std::vector<std::string> lines(const std::string& home_file);
  std::vector<pid_t> pids(const std::string& home_file);
  // Messages the test page sent over its WebSocket to the stand-in watcher.
  std::vector<ojson> page_messages(const std::string& type = "");
  const fs::path& home() const { return home_; }

 private:
  fs::path program() const;
  std::vector<std::pair<std::string, std::string>> environment() const;

  const XServer& x_;
  fs::path root_, home_, app_dir_, tools_dir_;
  AppSetup setup_;
  std::unique_ptr<ChildProcess> session_;
  bool built_in_page_ = false;
  fs::path page_dir_;
};

// A temporary folder removed at the end.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace ostrel::desktop_test
