#pragma once
// One line per message to standard error: "2025-03-01 14:05:09,120 - INFO - message".
#include <string_view>

namespace ostrel {

enum class LogLevel { debug, info, warning, error };

void log_message(LogLevel level, std::string_view message);
inline void log_info(std::string_view m) { log_message(LogLevel::info, m); }
inline void log_warning(std::string_view m) { log_message(LogLevel::warning, m); }
inline void log_error(std::string_view m) { log_message(LogLevel::error, m); }

}  // namespace ostrel
