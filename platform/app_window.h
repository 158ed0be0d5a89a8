#pragma once
// The desktop window shell: one window whose content is a web view showing the dashboard, its
// menu bar, a system-wide shortcut and the bridge between the page and the app
// (window.__OSTREL__: invoke, listen, openUrl, pickFolder). The page may show desktop notifications
// (the Notification API), granted to the app's own page origins and to nothing else. Every method
// except post() is called on the main thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace ostrel {

struct MenuEntry {
  enum class Kind { item, separator, about, undo, redo, cut, copy, paste, select_all };
  Kind kind = Kind::item;
  std::string id;           // items only
  std::string label;        // items and the About entry
  std::string accelerator;  // "CmdOrCtrl+Q" style, "" for none
};

struct Menu {
  std::string label;
  std::vector<MenuEntry> entries;
};

struct AppWindowConfig {
  std::string app_id;  // "com.example.app": unique on the desktop
  std::string name;    // the window's label
  std::string title;
  int width = 0, height = 0, min_width = 0, min_height = 0;
  std::string start_url;
  // Origins that may load in the window and use the bridge ("ostrel://localhost", ...).
  std::vector<std::string> page_origins;
  std::string content_security_policy;  // sent with every page asset
  std::string product_name, version, description;
  std::filesystem::path data_dir;  // local storage and the other web data, kept across runs
  std::filesystem::path cache_dir;
  std::string icon_name;  // the window's icon, from the icon theme
  // Folders in the icon theme layout searched besides the installed themes; for a build that is
  // not installed.
  std::vector<std::filesystem::path> icon_dirs;
  // Serve the page from this folder instead of the assets built into the program.
  std::optional<std::filesystem::path> assets_dir;
};

struct CommandReply {
  bool ok = true;
  ojson value;        // with ok
  std::string error;  // without ok; the page's promise is rejected with this text
};
using ReplyFn = std::function<void(CommandReply)>;  // callable from any thread, once
using CommandHandler =
    std::function<void(const std::string& command, const ojson& args, ReplyFn reply)>;

class AppWindow {
 public:
  virtual ~AppWindow() = default;
  // One app per user session: the first launch claims the app id on the session bus and gets true;
  // on_reopen then runs on the main thread each time the app is launched again. A later launch
  // asks the first one to reopen and gets false. Without a session bus every launch is the first.
  // Called before build().
  virtual bool claim_single_instance(std::function<void()> on_reopen) = 0;
  // Creates the window, hidden, with the page loading. Error text on failure.
  virtual std::optional<std::string> build() = 0;
  virtual void run() = 0;   // the event loop, until quit()
  virtual void quit() = 0;  // ends run()
  // Runs fn on the main thread; callable from any thread.
  virtual void post(std::function<void()> fn) = 0;
  virtual void show(bool focus) = 0;
  virtual void hide() = 0;
  virtual void center() = 0;
  // Sends an event with the payload null to the app's own page.
  virtual void emit(const std::string& event) = 0;
  virtual void set_menu(const std::vector<Menu>& menus,
                        std::function<void(const std::string& id)> on_item) = 0;
  // "ctrl+alt+t" style; on_press runs on the main thread. Error text on failure.
  virtual std::optional<std::string> bind_global_shortcut(const std::string& keys,
                                                          std::function<void()> on_press) = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;
  // Runs on the main thread for SIGTERM, SIGINT and SIGHUP.
  virtual void on_terminate_signal(std::function<void()> fn) = 0;
  // Runs fn on the main thread whenever the file is created, changed, replaced or removed.
  virtual void watch_file(const std::filesystem::path& path, std::function<void()> fn) = 0;
};

std::unique_ptr<AppWindow> make_app_window(const AppWindowConfig& config);

// Starts the default browser on an http or https address; false for any other address.
bool open_in_browser(const std::string& url);

}  // namespace ostrel
