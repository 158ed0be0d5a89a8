/*
 * The GTK 3 side of AppWindow: its widgets (window, box, menu bar, accelerator group, WebKit web
 * view) and the callbacks the app hands in for menu items, the global shortcut, termination,
 * reopening and page commands. The constructor only keeps the configuration, and every widget
 * pointer starts null. Page messages arrive at handle_page_message, which checks showing_own_page
 * before it passes invoke requests to the stored command handler.
 */
#pragma once
// The window shell on GTK 3 and WebKitGTK.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>
#include <vector>

#include "platform/app_window.h"

namespace ostrel {

class GtkAppWindow : public AppWindow {
 public:
  explicit GtkAppWindow(AppWindowConfig config) : config_(std::move(config)) {}
  ~GtkAppWindow() override;

  bool claim_single_instance(std::function<void()> on_reopen) override;
  std::optional<std::string> build() override;
  void run() override;
  void quit() override;
  void post(std::function<void()> fn) override;
  void show(bool focus) override;
  void hide() override;
  void center() override;
  void emit(const std::string& event) override;
  void set_menu(const std::vector<Menu>& menus,
                std::function<void(const std::string& id)> on_item) override;
  std::optional<std::string> bind_global_shortcut(const std::string& keys,
                                                  std::function<void()> on_press) override;
  void set_command_handler(CommandHandler handler) override { command_handler_ = handler; }
  void on_terminate_signal(std::function<void()> fn) override;
  void watch_file(const std::filesystem::path& path, std::function<void()> fn) override;

  // The page bridge (page_bridge.cpp).
  static const char* bridge_script();
  // Takes the page's JSON string and answers through `reply`. A page whose address is_page_origin
  // does not accept among config().page_origins gets an error instead.
  void handle_page_message(JSCValue* value, WebKitScriptMessageReply* reply);
  bool showing_own_page() const;

  const AppWindowConfig& config() const { return config_; }
  WebKitWebView* view() const { return view_; }
  GtkWindow* window() const { return GTK_WINDOW(window_); }

  void run_menu_entry(const MenuEntry& entry);
  void run_shortcut();
  void reopen();
  bool send_notification(WebKitNotification* notification);

 private:
  void shut_down_web_view();

  AppWindowConfig config_;
  GtkWidget* window_ = nullptr;
  GtkWidget* box_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  GtkAccelGroup* accel_group_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::function<void(const std::string&)> on_menu_item_;
  std::function<void()> on_shortcut_;
  std::function<void()> on_terminate_;
  std::function<void()> on_reopen_;
  CommandHandler command_handler_;
  std::vector<guint> signal_sources_;
  GApplication* app_ = nullptr;
  // Each callback sits behind a unique_ptr, so its address stays the same when the vector grows.
  std::vector<std::pair<GFileMonitor*, std::unique_ptr<std::function<void()>>>> file_monitors_;
  guint32 shortcut_time_ = 0;  // the key press's time while its handler runs
};

}  // namespace ostrel
