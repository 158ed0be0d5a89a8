/*
 * Implements the app window on Linux with GTK and WebKitGTK. build() creates a WebKit context that
 * serves the app's pages from the "ostrel" scheme, injects the bridge script and a message
 * handler, and puts the web view in a window. run() spins the GTK main loop and then tears the
 * view down, waiting briefly for WebKit's helper processes. The free functions are GLib and WebKit
 * callbacks that recover the GtkAppWindow from their user-data pointer, so the window must outlive
 * those connections. Heap data for each closure is freed by a GLib destroy notifier or by the
 * destructor.
 */
#include "platform/gtk/app_window_gtk.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <keybinder.h>
#include <signal.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/process.h"
#include "core/url_policy.h"
#include "platform/gtk/page_assets.h"

namespace ostrel {

namespace {

// Holds a copy of the entry, so an item's handler does not depend on the vector given to set_menu.
// It is deleted by the handler's destroy notifier.
struct MenuActivation {
  GtkAppWindow* window;
  MenuEntry entry;
};

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkAppWindow*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<PageAsset> asset;
  if (is_page_origin(uri, {"ostrel://localhost"}))
    asset = load_page_asset(webkit_uri_scheme_request_get_path(request), self->config().assets_dir);
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", uri);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gsize size = g_bytes_get_size(asset->bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(asset->bytes);
  // The memory stream holds its own reference to the bytes, so the asset's reference is released
  // here.
  g_bytes_unref(asset->bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->mime_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy",
                              self->config().content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Our references are released only after the request has been finished with the response.
  g_object_unref(response);
  g_object_unref(stream);
}

// Only the app's own page loads in the window; web addresses go to the default browser.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkAppWindow*>(data);
  // Responses get WebKit's default handling; only navigation and new-window decisions are made
  // here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request);
  bool own = is_page_origin(uri, self->config().page_origins);
  // Only a navigation action to an own origin loads. A new-window request for an own origin is
  // ignored and not handed to the browser. Anything not own is ignored here and passed to
  // open_in_browser, which opens only web URLs.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && own) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (!own) open_in_browser(uri);  // web addresses only; anything else is dropped
  return TRUE;
}

// Returning TRUE stops GTK from destroying the window, so the page and its state survive the
// close.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_widget_hide(widget);  // closing hides; only Quit ends the app
  return TRUE;
}

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  static_cast<GtkAppWindow*>(data)->handle_page_message(value, reply);
  return TRUE;
}

// Keeps the signal source installed, so a repeated signal runs the callback again. `data` is the
// address of the on_terminate_ member.
gboolean on_terminate(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  if (*fn) (*fn)();
  return G_SOURCE_CONTINUE;
}

void on_keybinding(const char*, void* data) {
  static_cast<GtkAppWindow*>(data)->run_shortcut();
}

// The page may show notifications; other permission requests keep WebKit's default answer.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  // FALSE leaves non-notification requests to WebKit's default handling. Notification requests are
  // allowed only while the window shows the app's own page.
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
  if (static_cast<GtkAppWindow*>(data)->showing_own_page())
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

// Notifications start granted for the app's own origins, so the page need not ask first.
void on_initialize_notification_permissions(WebKitWebContext* context, gpointer data) {
  GList* allowed = nullptr;
  for (const auto& origin : static_cast<GtkAppWindow*>(data)->config().page_origins)
    allowed = g_list_prepend(allowed, webkit_security_origin_new_for_uri((origin + "/").c_str()));
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

// FALSE from send_notification makes WebKit show the notification itself.
gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
  return static_cast<GtkAppWindow*>(data)->send_notification(notification);
}

// What a page notification needs to be withdrawn when the page closes it.
struct SentNotification {
  // A reference of its own, released by the destroy notifier in send_notification.
  GApplication* app;
  std::string id;
};

// Runs in the first instance when a later launch activates it.
void on_app_activate(GApplication*, gpointer data) {
  static_cast<GtkAppWindow*>(data)->reopen();
}

// Only completed writes and structural events run the callback. Plain CHANGED events, which can
// arrive once per write chunk, and attribute changes are ignored, so a save fires once on
// CHANGES_DONE_HINT.
void on_file_changed(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer data) {
  switch (event) {
    case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
    case G_FILE_MONITOR_EVENT_CREATED:
    case G_FILE_MONITOR_EVENT_DELETED:
    case G_FILE_MONITOR_EVENT_RENAMED:
    case G_FILE_MONITOR_EVENT_MOVED_IN:
    case G_FILE_MONITOR_EVENT_MOVED_OUT: {
      auto* fn = static_cast<std::function<void()>*>(data);
      if (*fn) (*fn)();
      break;
    }
    default:
      break;
  }
}

// Runs once; free_posted then deletes the heap copy made by post().
gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

// "CmdOrCtrl+Shift+Z" to GTK's "<Primary><Shift>z".
std::string gtk_accelerator(const std::string& text) {
  // A "+" is read as a separator only when a character follows it, so "Ctrl++" keeps "+" as the
  // key. Unknown modifiers are dropped. "," becomes "comma", and a single-character key is
  // lowercased.
  std::string out, rest = text;
  for (size_t plus; (plus = rest.find('+')) != std::string::npos && plus + 1 < rest.size();) {
    std::string mod = rest.substr(0, plus);
    rest = rest.substr(plus + 1);
    if (mod == "CmdOrCtrl" || mod == "Ctrl" || mod == "Control")
      out += "<Primary>";
    else if (mod == "Shift")
      out += "<Shift>";
    else if (mod == "Alt")
      out += "<Alt>";
  }
  if (rest == ",") rest = "comma";
  if (rest.size() == 1) rest[0] = static_cast<char>(g_ascii_tolower(rest[0]));
  return out + rest;
}

// "ctrl+alt+t" to keybinder's "<Ctrl><Alt>T".
std::string keybinder_keys(const std::string& text) {
  // Modifier names are matched in any case, and a single-character key is uppercased; unknown
  // modifiers are dropped.
  std::string out, rest = text;
  for (size_t plus; (plus = rest.find('+')) != std::string::npos;) {
    std::string mod = rest.substr(0, plus);
    rest = rest.substr(plus + 1);
    for (char& c : mod) c = static_cast<char>(g_ascii_tolower(c));
    if (mod == "ctrl" || mod == "control")
      out += "<Ctrl>";
    else if (mod == "alt" || mod == "option")
      out += "<Alt>";
    else if (mod == "shift")
      out += "<Shift>";
    else if (mod == "super" || mod == "cmd")
      out += "<Super>";
  }
  if (rest.size() == 1) rest[0] = static_cast<char>(g_ascii_toupper(rest[0]));
  return out + rest;
}

// Sets the caller's flag when the web context is finalized, so shut_down_web_view can see it is
// gone.
void on_context_finalized(gpointer data, GObject*) {
  *static_cast<bool*>(data) = true;
}

// WebKit's helper processes die with this process, so anything their network process has not yet
// written (local storage among it) would be lost if we exited while they still run.
bool webkit_children_running() {
  // Looks for live children of this process named "WebKit…" or "bwrap". Without /proc it reports
  // none, so shutdown does not wait on them.
  const std::string parent = std::to_string(::getpid());
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (dirent* entry = ::readdir(proc)) {
    // Only entries starting with a digit are process folders.
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...; comm may hold spaces, so parse from the last ')'.
    auto close = line.rfind(')');
    auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::string comm = line.substr(open + 1, close - open - 1);
    char state = 0;
    char ppid[32] = {0};
    // Reads the state letter and the parent id as text; the parent id is compared as text with
    // this process's id.
    if (std::sscanf(line.c_str() + close + 1, " %c %31s", &state, ppid) != 2) continue;
    // Zombies have already exited, so they are not waited for.
    if (parent != ppid || state == 'Z') continue;
    if (comm.rfind("WebKit", 0) == 0 || comm == "bwrap") found = true;
  }
  ::closedir(proc);
  return found;
}

}  // namespace

GtkAppWindow::~GtkAppWindow() {
  // Signal sources are removed because they point at the on_terminate_ member. Monitor handlers
  // are disconnected by their callback pointer before the monitor is released, since another
  // reference could keep the monitor alive.
  for (guint id : signal_sources_) g_source_remove(id);
  for (auto& [monitor, fn] : file_monitors_) {
    g_signal_handlers_disconnect_by_data(monitor, fn.get());
    g_object_unref(monitor);
  }
  if (app_) g_object_unref(app_);
}

// Returns true when this process should go on: no display, no session bus, or it became the first
// instance. Returns false when another instance already holds the app id; that instance is then
// activated. Only the first instance stores on_reopen and listens for activation.
bool GtkAppWindow::claim_single_instance(std::function<void()> on_reopen) {
  g_set_prgname(config_.app_id.c_str());
  // The display first: a first launch's GTK set-up needs it, and build() reports its absence.
  if (!gtk_init_check(nullptr, nullptr)) return true;
  app_ = G_APPLICATION(gtk_application_new(config_.app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
  GError* error = nullptr;
  if (!g_application_register(app_, nullptr, &error)) {
    std::fprintf(stderr, "[ostrel] Running without a session bus: %s\n", error->message);
    g_error_free(error);
    return true;
  }
  if (g_application_get_is_remote(app_)) {
    g_application_activate(app_);
    if (GDBusConnection* bus = g_application_get_dbus_connection(app_))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return false;
  }
  on_reopen_ = std::move(on_reopen);
  g_signal_connect(app_, "activate", G_CALLBACK(on_app_activate), this);
  return true;
}

void GtkAppWindow::reopen() {
  if (on_reopen_) on_reopen_();
}

// The page's notifications go out as the app's own: the desktop shows them under the app's name and
// icon, and clicking one activates the app, which brings the window back. Without a registered app
// WebKit shows them itself.
bool GtkAppWindow::send_notification(WebKitNotification* notification) {
  // Returns false when there is no registered first-instance app, so WebKit shows the
  // notification. The id "page-<WebKit id>" lets the "closed" handler withdraw the same
  // notification. The body is set only when it is not empty.
  if (!app_ || !g_application_get_is_registered(app_) || g_application_get_is_remote(app_))
    return false;
  GNotification* note = g_notification_new(webkit_notification_get_title(notification));
  const char* body = webkit_notification_get_body(notification);
  if (body && *body) g_notification_set_body(note, body);
  GIcon* icon = g_themed_icon_new(config_.icon_name.c_str());
  g_notification_set_icon(note, icon);
  g_object_unref(icon);
  auto* sent =
      new SentNotification{G_APPLICATION(g_object_ref(app_)),
                           "page-" + std::to_string(webkit_notification_get_id(notification))};
  g_application_send_notification(app_, sent->id.c_str(), note);
  g_object_unref(note);
  g_signal_connect_data(
      notification, "closed", G_CALLBACK(+[](WebKitNotification*, gpointer data) {
        auto* s = static_cast<SentNotification*>(data);
        g_application_withdraw_notification(s->app, s->id.c_str());
      }),
      sent,
      [](gpointer data, GClosure*) {
        auto* s = static_cast<SentNotification*>(data);
        g_object_unref(s->app);
        delete s;
      },
      GConnectFlags(0));
  return true;
}

std::optional<std::string> GtkAppWindow::build() {
  g_set_prgname(config_.app_id.c_str());
  // Returns the error text or nothing. The icon search paths are added before the default icon
  // name is set, so the name can be found in them.
  if (!gtk_init_check(nullptr, nullptr)) return "Cannot open the display";
  g_set_application_name(config_.product_name.c_str());
  gdk_set_program_class(config_.product_name.c_str());
  GtkIconTheme* icons = gtk_icon_theme_get_default();
  for (const auto& dir : config_.icon_dirs) gtk_icon_theme_append_search_path(icons, dir.c_str());
  if (!config_.icon_name.empty()) gtk_window_set_default_icon_name(config_.icon_name.c_str());

  std::string data_dir = config_.data_dir.string(), cache_dir = config_.cache_dir.string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  // The context holds the data manager, so our reference is dropped; data and cache go under the
  // configured folders.
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, "ostrel", on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // The app scheme is marked secure and CORS-enabled for WebKit, so its pages are treated as a
  // secure origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, "ostrel");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ostrel");
  g_signal_connect(context, "initialize-notification-permissions",
                   G_CALLBACK(on_initialize_notification_permissions), this);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Injected at document start in the top frame, so the bridge exists before any page script runs.
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // The "::ostrel" detail matches the handler name registered next; on_page_message always claims
  // the message so a reply is owed.
  g_signal_connect(content, "script-message-with-reply-received::ostrel",
                   G_CALLBACK(on_page_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ostrel",
                                                                         nullptr);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content, nullptr));
  // The view now holds the context and content manager, so the local references are dropped.
  g_object_unref(context);
  g_object_unref(content);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view_, "show-notification", G_CALLBACK(on_show_notification), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window_, config_.name.c_str());
  gtk_window_set_role(GTK_WINDOW(window_), config_.name.c_str());
  gtk_window_set_title(GTK_WINDOW(window_), config_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config_.width, config_.height);
  GdkGeometry hints{};
  hints.min_width = config_.min_width;
  hints.min_height = config_.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  // One accelerator group, shared by every submenu that set_menu builds.
  accel_group_ = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window_), accel_group_);

  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), box_);
  // The view is packed at the end, so a menu bar packed at the start by set_menu sits above it.
  gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
  // Only the box is shown; the window stays hidden until show() is called.
  gtk_widget_show_all(box_);
  webkit_web_view_load_uri(view_, config_.start_url.c_str());
  return std::nullopt;
}

void GtkAppWindow::run() {
  // Blocks until quit(), then tears down the view before returning.
  gtk_main();
  shut_down_web_view();
}

// Tears the view and its context down and lets WebKit's processes finish, bounded so a stuck
// helper cannot hold the exit.
void GtkAppWindow::shut_down_web_view() {
  // Does nothing when the window is already torn down. The loop waits up to 2 seconds until the
  // context is finalized and no WebKit child is left. The 20 ms tick makes each blocking iteration
  // return so the check runs again.
  if (!window_) return;
  bool finalized = false;
  GObject* context = G_OBJECT(webkit_web_view_get_context(view_));
  g_object_weak_ref(context, on_context_finalized, &finalized);
  gtk_widget_destroy(window_);
  window_ = nullptr;
  box_ = nullptr;
  view_ = nullptr;
  const gint64 deadline = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
  // Wakes the loop so the helper processes are looked for again.
  guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (g_get_monotonic_time() < deadline) {
    if (finalized && !webkit_children_running()) break;
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  // When the context was never finalized, the weak reference is removed; otherwise a later
  // finalization would write to a flag that no longer exists.
  if (!finalized) g_object_weak_unref(context, on_context_finalized, &finalized);
}

void GtkAppWindow::quit() {
  // Makes gtk_main return, so run() goes on to the teardown.
  gtk_main_quit();
}

void GtkAppWindow::post(std::function<void()> fn) {
  // GLib runs fn at once when the calling thread owns the default main context, and queues it
  // otherwise. free_posted deletes the heap copy afterwards.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted,
                             new std::function<void()>(std::move(fn)), free_posted);
}

void GtkAppWindow::show(bool focus) {
  if (!window_) return;  // work posted before the teardown may still run
  if (focus) {
    // Uses the global shortcut's event time when one is being handled, so the window manager
    // accepts the focus change; otherwise the current time.
    gtk_window_present_with_time(GTK_WINDOW(window_),
                                 shortcut_time_ ? shortcut_time_ : GDK_CURRENT_TIME);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  } else {
    gtk_widget_show(window_);
  }
}

void GtkAppWindow::hide() {
  if (!window_) return;
  gtk_widget_hide(window_);
}

void GtkAppWindow::center() {
  if (!window_) return;
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* gdk = gtk_widget_get_window(window_))
    monitor = gdk_display_get_monitor_at_window(display, gdk);
  // Falls back from the window's own monitor to the primary one, then to the first. Offsets are
  // clamped at zero: a work area 1920 wide at x 0 and an 800-wide window give x 560, while a
  // 2000-wide window gives x 0.
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width, height;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  gtk_window_move(GTK_WINDOW(window_), area.x + std::max(0, (area.width - width) / 2),
                  area.y + std::max(0, (area.height - height) / 2));
}

void GtkAppWindow::emit(const std::string& event) {
  // Events go only to the app's own page. The name is escaped with g_strescape before it goes into
  // a double-quoted script string; the script does nothing if the bridge object is missing.
  if (!view_) return;
  if (!showing_own_page()) return;
  gchar* quoted = g_strescape(event.c_str(), nullptr);
  std::string script =
      "window.__OSTREL__&&window.__OSTREL__.__emit(\"" + std::string(quoted) + "\",null);";
  g_free(quoted);
  // Errors of the event system are dropped.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

void GtkAppWindow::run_menu_entry(const MenuEntry& entry) {
  WebKitWebView* view = view_;
  const char* command = nullptr;
  // An item runs the menu callback with its id and About shows the dialog. The editing kinds map
  // to WebKit editing commands on the view, and a separator does nothing.
  switch (entry.kind) {
    case MenuEntry::Kind::item:
      if (on_menu_item_) on_menu_item_(entry.id);
      return;
    case MenuEntry::Kind::about:
      gtk_show_about_dialog(GTK_WINDOW(window_), "program-name", config_.product_name.c_str(),
                            "version", config_.version.c_str(), "comments",
                            config_.description.c_str(), "logo-icon-name",
                            config_.icon_name.c_str(), nullptr);
      return;
    case MenuEntry::Kind::undo:
      command = WEBKIT_EDITING_COMMAND_UNDO;
      break;
    case MenuEntry::Kind::redo:
      command = WEBKIT_EDITING_COMMAND_REDO;
      break;
    case MenuEntry::Kind::cut:
      command = WEBKIT_EDITING_COMMAND_CUT;
      break;
    case MenuEntry::Kind::copy:
      command = WEBKIT_EDITING_COMMAND_COPY;
      break;
    case MenuEntry::Kind::paste:
      command = WEBKIT_EDITING_COMMAND_PASTE;
      break;
    case MenuEntry::Kind::select_all:
      command = WEBKIT_EDITING_COMMAND_SELECT_ALL;
      break;
    case MenuEntry::Kind::separator:
      return;
  }
  if (command) webkit_web_view_execute_editing_command(view, command);
}

void GtkAppWindow::set_menu(const std::vector<Menu>& menus,
                            std::function<void(const std::string& id)> on_item) {
  on_menu_item_ = std::move(on_item);
  // Replaces any earlier menu bar. Needs build() first for box_ and accel_group_.
  if (menu_bar_) gtk_widget_destroy(menu_bar_);
  menu_bar_ = gtk_menu_bar_new();
  for (const auto& menu : menus) {
    GtkWidget* top = gtk_menu_item_new_with_label(menu.label.c_str());
    GtkWidget* submenu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(submenu), accel_group_);
    for (const auto& entry : menu.entries) {
      if (entry.kind == MenuEntry::Kind::separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(submenu), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
      if (!entry.id.empty()) gtk_widget_set_name(item, entry.id.c_str());
      auto* activation = new MenuActivation{this, entry};
      g_signal_connect_data(
          item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* a = static_cast<MenuActivation*>(data);
            a->window->run_menu_entry(a->entry);
          }),
          activation, [](gpointer data, GClosure*) { delete static_cast<MenuActivation*>(data); },
          GConnectFlags(0));
      if (!entry.accelerator.empty()) {
        guint key;
        GdkModifierType mods;
        // gtk_accelerator_parse leaves the key at 0 for text it cannot read, and then no
        // accelerator is added.
        gtk_accelerator_parse(gtk_accelerator(entry.accelerator).c_str(), &key, &mods);
        if (key)
          gtk_widget_add_accelerator(item, "activate", accel_group_, key, mods, GTK_ACCEL_VISIBLE);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(submenu), item);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), submenu);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_bar_), top);
  }
  // Packed at the start of the box, above the web view.
  gtk_box_pack_start(GTK_BOX(box_), menu_bar_, FALSE, FALSE, 0);
  gtk_widget_show_all(menu_bar_);
}

std::optional<std::string> GtkAppWindow::bind_global_shortcut(const std::string& keys,
                                                              std::function<void()> on_press) {
  GdkDisplay* display = gdk_display_get_default();
  // keybinder grabs keys through X11, so other displays get an error. The callback is stored
  // before binding; the error text names the converted combination, such as "<Ctrl><Alt>T".
  if (!display || !GDK_IS_X11_DISPLAY(display)) return "global shortcuts need an X11 display";
  keybinder_init();
  on_shortcut_ = std::move(on_press);
  std::string combination = keybinder_keys(keys);
  if (!keybinder_bind(combination.c_str(), on_keybinding, this))
    return "the key combination " + combination + " could not be grabbed";
  return std::nullopt;
}

void GtkAppWindow::run_shortcut() {
  // The event time is kept only while the callback runs, so show(true) inside it can use it; it
  // returns to 0 afterwards.
  shortcut_time_ = keybinder_get_current_event_time();
  if (on_shortcut_) on_shortcut_();
  shortcut_time_ = 0;
}

void GtkAppWindow::watch_file(const std::filesystem::path& path, std::function<void()> fn) {
  GFile* file = g_file_new_for_path(path.c_str());
  GFileMonitor* monitor = g_file_monitor_file(file, G_FILE_MONITOR_NONE, nullptr, nullptr);
  g_object_unref(file);
  // A file that cannot be monitored is dropped without notice. The callback is heap-owned by
  // file_monitors_, so its address stays valid when the vector grows.
  if (!monitor) return;
  auto callback = std::make_unique<std::function<void()>>(std::move(fn));
  g_signal_connect(monitor, "changed", G_CALLBACK(on_file_changed), callback.get());
  file_monitors_.emplace_back(monitor, std::move(callback));
}

void GtkAppWindow::on_terminate_signal(std::function<void()> fn) {
  on_terminate_ = std::move(fn);
  // All three sources pass the address of on_terminate_. Each call replaces the callback and adds
  // three more sources.
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    signal_sources_.push_back(g_unix_signal_add(sig, on_terminate, &on_terminate_));
}

std::unique_ptr<AppWindow> make_app_window(const AppWindowConfig& config) {
  return std::make_unique<GtkAppWindow>(config);
}

bool open_in_browser(const std::string& url) {
  // Only web URLs are opened; xdg-open runs detached with its output discarded. Success means
  // start_detached returned no value.
  if (!is_web_url(url)) return false;
  SpawnOptions options;
  options.argv = {"xdg-open", url};
  options.out = Stdio::null;
  options.err = Stdio::null;
  return !start_detached(options).has_value();
}

}  // namespace ostrel
