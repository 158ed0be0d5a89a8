#pragma once
// The tray icon: its menu (Show Ostrel, the two pause switches, Quit Ostrel) and what it shows.
// The switches show the watcher's state from its snapshots and replies, and are set through the
// watcher's own messages over a connection of the app's; while the watcher cannot be reached they
// are greyed out. The icon is shown while the watcher's configuration has show_menu_bar_icon true
// (its default). Everything runs on the main thread.
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "platform/message_socket.h"
#include "platform/tray_icon.h"

namespace ostrel {

class TrayController {
 public:
  struct Actions {
    std::function<void()> show_window;
    std::function<void()> quit;
  };

  TrayController(TrayIcon& icon, MessageSocket& socket, Actions actions);
  // Builds the menu and starts the connection to the watcher.
  void start();
  void set_icon_wanted(bool wanted);

 private:
  void chosen(const std::string& id, bool checked);
  void received(const std::string& text);
  void set_connected(bool connected);

  TrayIcon& icon_;
  MessageSocket& socket_;
  Actions actions_;
  std::map<std::string, bool> paused_;  // by menu item id, as the watcher last reported it
};

// The menu: item ids "show", "pause-reminders", "pause-inbox-routing", "quit".
std::vector<TrayMenuItem> tray_menu();

// show_menu_bar_icon in the watcher's configuration file; true when the file or the key is
// missing or unreadable, as the watcher itself defaults it.
bool tray_icon_wanted(const std::filesystem::path& watcher_config);

}  // namespace ostrel
