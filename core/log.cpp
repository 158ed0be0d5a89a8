/*
 * Formats each message as a local-time stamp with milliseconds, the level's name and the text,
 * then writes the line to standard error under a mutex that serialises threads of this process.
 * Debug messages are dropped before any work is done.
 */
#include "core/log.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace ostrel {

namespace {
std::mutex g_log_mutex;

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "DEBUG";
    case LogLevel::info: return "INFO";
    case LogLevel::warning: return "WARNING";
    case LogLevel::error: return "ERROR";
  }
  // Reached only for a value outside the four enumerators.
  return "INFO";
}
}  // namespace

void log_message(LogLevel level, std::string_view message) {
  // Relies on the enum order debug < info < warning < error, so only debug is filtered out.
  if (level < LogLevel::info) return;
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Seconds and fraction come from one clock reading, so they always agree: 1234567 ms gives 1234
  // s and ",567".
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char stamp[64];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::string line(stamp, n);
  char frac[8];
  std::snprintf(frac, sizeof frac, ",%03d", static_cast<int>(ms % 1000));
  line += frac;
  line += " - ";
  line += level_name(level);
  line += " - ";
  line += message;
  line += '\n';
  std::lock_guard<std::mutex> lock(g_log_mutex);
  // One write per line so lines of several processes sharing the file do not interleave.
  size_t off = 0;
  while (off < line.size()) {
    ssize_t w = ::write(STDERR_FILENO, line.data() + off, line.size() - off);
    // An error or a zero-byte write drops the rest of the line; a partial write goes on from off.
    if (w <= 0) break;
    off += static_cast<size_t>(w);
  }
}

}  // namespace ostrel
