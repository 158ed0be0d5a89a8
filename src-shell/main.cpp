// The desktop app: a window around the dashboard, its menu and shortcut, and the supervisor that
// keeps both services running.
#include <atomic>
#include <cstdio>
#include <system_error>
#include <thread>

#include "core/paths.h"
#include "src-shell/app_config.h"
#include "src-shell/app_menu.h"
#include "src-shell/page_commands.h"
#include "src-shell/sidecar/health_monitor.h"
#include "src-shell/sidecar/sidecar_manager.h"
#include "src-shell/tray.h"

extern "C" void ostrel_assets_register_resource(void);

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using sidecar::SidecarManager;

// Where the supervisor finds services and the dashboard build: the app's own folder, and the
// development tree when the app is started from its root.
void locate_folders(SidecarManager& manager) {
  std::error_code ec;
  fs::path resources = executable_path().parent_path();
  if (!resources.empty()) {
    manager.set_bin_dir(resources);
    if (fs::exists(resources / "index.html", ec)) manager.set_dashboard_dir(resources);
  }
  fs::path cwd = fs::current_path(ec);
  if (!ec && sidecar::is_project_root(cwd)) {
    manager.set_project_root(cwd);
    fs::path dashboard = cwd / "dashboard" / ".output" / "public";
    if (fs::exists(dashboard / "index.html", ec)) manager.set_dashboard_dir(dashboard);
  }
}

// Shows the window once the watcher answers, at the latest after 8 seconds.
void reveal_when_ready(const std::shared_ptr<SidecarManager>& manager, AppWindow& window) {
  auto deadline = std::chrono::steady_clock::now() + 8s;
  while (std::chrono::steady_clock::now() < deadline && !manager->quitting()) {
    if (manager->get_status().watcher_running) break;
    std::this_thread::sleep_for(200ms);
  }
  if (manager->quitting()) return;
  window.post([&window] {
    window.show(false);
    window.center();
  });
}

// The tray icon, shown while the watcher's configuration asks for it.
struct Tray {
  std::unique_ptr<TrayIcon> icon;
  std::unique_ptr<MessageSocket> socket;
  std::unique_ptr<TrayController> controller;
};

Tray start_tray(AppWindow& window, std::function<void()> quit) {
  Tray tray;
  fs::path icons = icon_theme_dir_near(executable_path().parent_path()).value_or(fs::path());
  tray.icon = make_tray_icon({kBundleIdentifier, kProductName, kIconName, icons});
  tray.socket =
      make_message_socket("ws://127.0.0.1:" + std::to_string(sidecar::kWatcherPort) + "/");
  tray.controller = std::make_unique<TrayController>(
      *tray.icon, *tray.socket,
      TrayController::Actions{[&window] { window.show(true); }, std::move(quit)});
  tray.controller->start();
  const fs::path config = home_dir() / ".varnholt-config.json";
  tray.controller->set_icon_wanted(tray_icon_wanted(config));
  window.watch_file(config, [controller = tray.controller.get(), config] {
    controller->set_icon_wanted(tray_icon_wanted(config));
  });
  return tray;
}

int run_app() {
  std::atomic<bool> quit_flag{false};
  auto window = make_app_window(main_window_config());
  // A second launch brings the running app's window back and ends; it starts no supervisor.
  if (!window->claim_single_instance([&window] { window->show(true); })) return 0;
  auto manager = std::make_shared<SidecarManager>(sidecar::make_real_system());
  ostrel_assets_register_resource();
  window->set_command_handler(
      [manager](const std::string& command, const ojson& args, ReplyFn reply) {
        handle_page_command(manager, command, args, std::move(reply));
      });
  if (auto error = window->build()) {
    std::fprintf(stderr, "[ostrel] Failed to start the application: %s\n", error->c_str());
    return 1;
  }

  // Quit: stop the children first, then end the event loop. The monitor starts nothing new.
  auto quit = [&] {
    if (quit_flag) return;
    manager->begin_quit();
    manager->stop_all();
    quit_flag = true;
    window->quit();
  };
  window->on_terminate_signal(quit);

  locate_folders(*manager);
  if (auto error = manager->ensure_all())
    std::fprintf(stderr, "[ostrel] Failed to ensure services: %s\n", error->c_str());
  sidecar::HealthMonitor monitor(manager);
  if (!monitor.start()) {
    std::fprintf(stderr, "[ostrel] Failed to start the health monitor\n");
    manager->begin_quit();
    manager->stop_all();
    return 1;
  }
  window->set_menu(app_menu(), [&](const std::string& id) {
    if (id == "quit") {
      quit();
    } else if (id == "open-in-browser") {
      open_in_browser(kBrowserDashboardUrl);
    } else if (auto event = menu_event(id)) {
      window->emit(*event);
    }
  });
  if (auto error = window->bind_global_shortcut(kGlobalShortcut, [&] {
        window->show(true);
        window->emit(kAddTaskEvent);
      })) {
    std::fprintf(stderr, "[ostrel] Failed to register global shortcut: %s\n", error->c_str());
  }
  Tray tray = start_tray(*window, quit);
  std::thread reveal;
  try {
    reveal = std::thread([manager, w = window.get()] { reveal_when_ready(manager, *w); });
  } catch (const std::system_error&) {
    window->show(false);
  }

  window->run();

  manager->begin_quit();
  manager->stop_all();
  if (reveal.joinable()) reveal.join();
  return 0;
}

}  // namespace
}  // namespace ostrel

int main(int argc, char** argv) {
  // No option is needed; these two answer without opening a window or starting a service.
  const std::string arg = argc > 1 ? argv[1] : "";
  if (arg == "--help" || arg == "-h") {
    std::puts(
        "Usage: ostrel\nThe Ostrel desktop app: the dashboard in a window, and the supervisor "
        "that keeps\nvarnholt-service and ostrel-service running.\n\nOptions:\n"
        "  --version      print the version and exit\n"
        "  --help         print this text and exit");
    return 0;
  }
  if (arg == "--version") {
    std::printf("ostrel %s\n", ostrel::kVersion);
    return 0;
  }
  if (argc > 1) {
    std::fprintf(stderr, "ostrel: unknown option: %s\nTry 'ostrel --help'.\n", argv[1]);
    return 2;
  }
  return ostrel::run_app();
}
