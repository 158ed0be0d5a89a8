#pragma once
// The app's identity and its window.
#include <optional>
#include <string>

#include "core/paths.h"

#include "platform/app_window.h"

namespace ostrel {

inline constexpr const char* kProductName = "Ostrel";
inline constexpr const char* kVersion = "2.0.0";
inline constexpr const char* kBundleIdentifier = "com.quillfen.ostrel";
// The installed icon's name: the app's identifier, as the freedesktop conventions ask.
inline constexpr const char* kIconName = "com.quillfen.ostrel";
inline constexpr const char* kDescription = "Ostrel \u2014 Apple Reminders inbox manager";
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "connect-src 'self' ws://localhost:8765 http://localhost:8765; img-src 'self' data:";
inline constexpr const char* kAppPageUrl = "ostrel://localhost/";
inline constexpr const char* kDevServerUrl = "http://127.0.0.1:5966/";

AppWindowConfig main_window_config();

// A folder in the icon theme layout holding the app icon, looked for from the folder of the
// program upwards: share/icons of an installation, packaging/icons of a source tree.
std::optional<fs::path> icon_theme_dir_near(const fs::path& start);

}  // namespace ostrel
