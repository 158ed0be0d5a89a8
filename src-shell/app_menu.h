#pragma once
// The application menu and what its items send to the page.
#include <optional>
#include <string>
#include <vector>

#include "platform/app_window.h"

namespace ostrel {

std::vector<Menu> app_menu();
// The page event a menu item sends, nullopt for items that act in the app (or unknown ids).
std::optional<std::string> menu_event(const std::string& id);

inline constexpr const char* kAddTaskEvent = "ostrel:add-task";
inline constexpr const char* kGlobalShortcut = "ctrl+alt+t";
inline constexpr const char* kBrowserDashboardUrl = "http://localhost:8765/";

}  // namespace ostrel
