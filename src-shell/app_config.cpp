/*
 * Assembles the main window's configuration from the app's constants and the user's data and cache
 * folders. It also adds two optional folders found on disk: an icon theme near the program and a
 * dashboard build named by the environment.
 */
#include "src-shell/app_config.h"

#include <cstdlib>
#include <system_error>

#include "core/origins.h"
#include "core/paths.h"

namespace ostrel {

namespace {

fs::path xdg_dir(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // Only an absolute value counts; an unset, empty or relative one falls back under the home
  // folder, so XDG_CACHE_HOME=cache gives ~/.cache.
  if (value && *value == '/') return fs::path(value);
  return home_dir() / fallback;
}

}  // namespace

std::optional<fs::path> icon_theme_dir_near(const fs::path& start) {
  const fs::path icon =
      fs::path("hicolor") / "scalable" / "apps" / (std::string(kIconName) + ".svg");
  std::error_code ec;
  fs::path dir = start;
  // Checks the start folder and up to four parents. For /opt/app/bin that is /opt/app/bin,
  // /opt/app, /opt and /, and it stops at the root because the root's parent is itself.
  for (int i = 0; i < 5 && !dir.empty(); ++i) {
    // share/icons is tried before packaging/icons in each folder, so an installed layout wins over
    // a source tree at the same level.
    for (const fs::path& candidate : {dir / "share" / "icons", dir / "packaging" / "icons"})
      if (fs::is_regular_file(candidate / icon, ec)) return candidate;
    if (dir == dir.parent_path()) break;
    dir = dir.parent_path();
  }
  return std::nullopt;
}

AppWindowConfig main_window_config() {
  AppWindowConfig config;
  config.app_id = kBundleIdentifier;
  config.name = "main";
  config.title = kProductName;
  config.width = 1200;
  config.height = 800;
  config.min_width = 800;
  config.min_height = 600;
  config.page_origins = {std::string(kDesktopAppOrigin)};
#ifdef OSTREL_DEV_SERVER
  config.start_url = kDevServerUrl;
  config.page_origins.push_back("http://127.0.0.1:" + std::to_string(kDashboardDevPort));
#else
  config.start_url = kAppPageUrl;
#endif
  config.content_security_policy = kContentSecurityPolicy;
  config.product_name = kProductName;
  config.version = kVersion;
  config.description = kDescription;
  config.data_dir = xdg_dir("XDG_DATA_HOME", ".local/share") / "ostrel";
  config.cache_dir = xdg_dir("XDG_CACHE_HOME", ".cache") / "ostrel";
  config.icon_name = kIconName;
  if (auto icons = icon_theme_dir_near(executable_path().parent_path()))
    config.icon_dirs.push_back(*icons);
  // A dashboard build on disk replaces the built-in one, without rebuilding the app.
  if (const char* dir = std::getenv("OSTREL_DASHBOARD_DIR"); dir && *dir) {
    std::error_code ec;
    // The folder is used only when it holds an index.html; otherwise the built-in assets stay.
    if (fs::is_regular_file(fs::path(dir) / "index.html", ec)) config.assets_dir = fs::path(dir);
  }
  return config;
}

}  // namespace ostrel
