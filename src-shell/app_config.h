#pragma once
// The app's identity and its window.
#include <string>

#include "platform/app_window.h"

namespace ostrel {

inline constexpr const char* kProductName = "Ostrel";
inline constexpr const char* kVersion = "2.0.0";
inline constexpr const char* kBundleIdentifier = "com.quillfen.ostrel";
inline constexpr const char* kDescription = "Ostrel \u2014 Apple Reminders inbox manager";
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "connect-src 'self' ws://localhost:8765 http://localhost:8765; img-src 'self' data:";
inline constexpr const char* kAppPageUrl = "ostrel://localhost/";
inline constexpr const char* kDevServerUrl = "http://127.0.0.1:5966/";

AppWindowConfig main_window_config();

}  // namespace ostrel
