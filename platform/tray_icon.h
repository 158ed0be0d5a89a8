#pragma once
// The app's icon in the desktop's status area, with a menu. On Linux a StatusNotifierItem: the
// desktop's tray host shows it; where no host runs, nothing is shown and the app goes on without
// it. Every method is called on the main thread, and the menu's handler runs there.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ostrel {

struct TrayMenuItem {
  enum class Kind { item, check, separator };
  Kind kind = Kind::item;
  std::string id;
  std::string label;
};

class TrayIcon {
 public:
  // `checked` is what a check item shows after the user chose it; false for plain items.
  using ItemHandler = std::function<void(const std::string& id, bool checked)>;

  virtual ~TrayIcon() = default;
  virtual void set_menu(const std::vector<TrayMenuItem>& items, ItemHandler on_item) = 0;
  // Changes what an item shows, without calling the handler.
  virtual void set_checked(const std::string& id, bool checked) = 0;
  virtual void set_enabled(const std::string& id, bool enabled) = 0;
  // Shows or withdraws the icon; hidden at creation.
  virtual void set_visible(bool visible) = 0;
};

struct TrayIconConfig {
  std::string id;         // unique on the desktop: the app's identifier
  std::string title;      // what the host names the icon
  std::string icon_name;  // an icon of the theme
  // A folder in the icon theme layout (hicolor/<size>/apps/...) that holds the icon when it is
  // not installed; empty for none.
  std::filesystem::path icon_theme_path;
};

std::unique_ptr<TrayIcon> make_tray_icon(const TrayIconConfig& config);

}  // namespace ostrel
