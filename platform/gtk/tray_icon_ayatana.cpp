// The tray icon as a StatusNotifierItem (libayatana-appindicator), its menu exported over D-Bus.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>

#include "platform/tray_icon.h"

namespace ostrel {

namespace {

class AyatanaTrayIcon : public TrayIcon {
 public:
  // The indicator starts passive, so it stays hidden until set_visible(true). An empty
  // icon_theme_path leaves the default theme lookup.
  explicit AyatanaTrayIcon(const TrayIconConfig& config) {
    indicator_ = app_indicator_new(config.id.c_str(), config.icon_name.c_str(),
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!config.icon_theme_path.empty())
      app_indicator_set_icon_theme_path(indicator_, config.icon_theme_path.c_str());
    app_indicator_set_title(indicator_, config.title.c_str());
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
  }

  ~AyatanaTrayIcon() override {
    g_object_unref(indicator_);
    if (menu_) g_object_unref(menu_);
  }

  void set_menu(const std::vector<TrayMenuItem>& items, ItemHandler on_item) override {
    on_item_ = std::move(on_item);
    // Each call replaces the whole menu. The old menu is released and items_ cleared, so stale ids
    // no longer resolve in set_checked or set_enabled.
    if (menu_) g_object_unref(menu_);
    items_.clear();
    // g_object_ref_sink takes the floating reference, so menu_ is owned here and released in
    // set_menu or the destructor.
    menu_ = GTK_MENU(g_object_ref_sink(gtk_menu_new()));
    for (const auto& item : items) {
      GtkWidget* widget;
      switch (item.kind) {
        case TrayMenuItem::Kind::separator:
          widget = gtk_separator_menu_item_new();
          break;
        case TrayMenuItem::Kind::check:
          widget = gtk_check_menu_item_new_with_label(item.label.c_str());
          g_signal_connect(widget, "toggled", G_CALLBACK(on_toggled), this);
          break;
        case TrayMenuItem::Kind::item:
        // Any other kind is built as a plain item.
        default:
          widget = gtk_menu_item_new_with_label(item.label.c_str());
          g_signal_connect(widget, "activate", G_CALLBACK(on_activate), this);
          break;
      }
      // Items without an id still appear but never reach on_item_, because chosen finds no
      // "ostrel-id". A repeated id leaves only the last widget in items_.
      if (!item.id.empty()) {
        // The copied id is freed together with the widget.
        g_object_set_data_full(G_OBJECT(widget), "ostrel-id", g_strdup(item.id.c_str()), g_free);
        items_[item.id] = widget;
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
    }
    gtk_widget_show_all(GTK_WIDGET(menu_));
    app_indicator_set_menu(indicator_, menu_);
  }

  void set_checked(const std::string& id, bool checked) override {
    auto it = items_.find(id);
    // Unknown ids and items that are not check items are ignored.
    if (it == items_.end() || !GTK_IS_CHECK_MENU_ITEM(it->second)) return;
    // quiet_ makes chosen ignore the "toggled" signal that set_active emits, so the app's own
    // change is not reported back as a click.
    quiet_ = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second), checked);
    quiet_ = false;
  }

  void set_enabled(const std::string& id, bool enabled) override {
    auto it = items_.find(id);
    // Unknown ids are ignored.
    if (it != items_.end()) gtk_widget_set_sensitive(it->second, enabled);
  }

  void set_visible(bool visible) override {
    // ACTIVE shows the icon and PASSIVE hides it.
    app_indicator_set_status(indicator_,
                             visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  }

 private:
  static void on_activate(GtkMenuItem* item, gpointer data) {
    // Plain items always report checked as false.
    static_cast<AyatanaTrayIcon*>(data)->chosen(GTK_WIDGET(item), false);
  }
  static void on_toggled(GtkCheckMenuItem* item, gpointer data) {
    static_cast<AyatanaTrayIcon*>(data)->chosen(GTK_WIDGET(item),
                                                gtk_check_menu_item_get_active(item));
  }
  void chosen(GtkWidget* widget, bool checked) {
    if (quiet_ || !on_item_) return;
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "ostrel-id"));
    if (id) on_item_(id, checked);
  }

  AppIndicator* indicator_ = nullptr;
  GtkMenu* menu_ = nullptr;
  std::map<std::string, GtkWidget*> items_;
  ItemHandler on_item_;
  bool quiet_ = false;  // set while the app itself changes a check item
};

}  // namespace

std::unique_ptr<TrayIcon> make_tray_icon(const TrayIconConfig& config) {
  return std::make_unique<AyatanaTrayIcon>(config);
}

}  // namespace ostrel
