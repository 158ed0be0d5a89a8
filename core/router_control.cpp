/*
 * Names and handles the files through which other processes talk to the router service under a
 * home folder. The service records its id in a pid file, written atomically into a 0700 folder and
 * read back strictly as one positive decimal number. A route-now request is an empty file whose
 * presence is the request; taking it deletes it and reports whether it was there. The pause marker
 * sits directly in the home folder, outside that private folder.
 */
#include "core/router_control.h"

#include <sys/stat.h>

#include <charconv>
#include <system_error>

#include "core/file_io.h"

namespace ostrel {

namespace {

// A decimal process id and a newline fit easily; larger files are not read as pid files.
constexpr std::size_t kPidFileLimit = 64;

std::optional<std::string> ensure_private_folder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return std::nullopt;
  // If mkdir fails but the folder exists by now, another process made it in between, and that
  // counts as success. An existing folder is accepted whatever its mode.
  if (::mkdir(folder.c_str(), 0700) != 0 && !fs::is_directory(folder, ec)) {
    return "Could not create " + folder.string() + ": " +
           std::error_code(errno, std::generic_category()).message();
  }
  return std::nullopt;
}

}  // namespace

std::mutex& router_config_edit_mutex() {
  // A function-local static is initialised once, even with threads, so every caller shares one
  // mutex.
  static std::mutex mutex;
  return mutex;
}

fs::path router_pid_file(const fs::path& home) {
  return home / ".ostrel" / "ostrel-service.pid";
}

fs::path route_now_request_file(const fs::path& home) {
  return home / ".ostrel" / "route-now";
}

fs::path inbox_routing_pause_marker(const fs::path& home) {
  return home / ".ostrel-pause-inbox-routing";
}

std::optional<std::string> write_pid_file(const fs::path& file, pid_t pid) {
  if (auto err = ensure_private_folder(file.parent_path())) return err;
  return write_file_atomic(file, std::to_string(pid) + "\n");
}

std::optional<pid_t> read_pid_file(const fs::path& file) {
  TextRead read = read_text_file(file, kPidFileLimit);
  if (!read.ok()) return std::nullopt;
  const std::string& text = read.content;
  // For "123\n" end is 3 and only whitespace follows, giving 123; "12a" fails on the 'a'; a
  // leading space gives end 0 and fails.
  std::size_t end = text.find_first_not_of("0123456789");
  if (end == 0) return std::nullopt;
  if (end != std::string::npos && text.find_first_not_of(" \t\r\n", end) != std::string::npos) {
    return std::nullopt;
  }
  pid_t pid = 0;
  auto [ptr, ec] = std::from_chars(
      text.data(), text.data() + (end == std::string::npos ? text.size() : end), pid);
  (void)ptr;
  // An empty text or a number beyond pid_t makes from_chars report an error; 0 is refused as well.
  if (ec != std::errc() || pid <= 0) return std::nullopt;
  return pid;
}

void remove_pid_file_if_ours(const fs::path& file, pid_t pid) {
  // A missing, unreadable or different id leaves the file alone, so a newer service's file is not
  // deleted.
  if (read_pid_file(file) != pid) return;
  std::error_code ec;
  fs::remove(file, ec);
}

std::optional<std::string> write_route_now_request(const fs::path& file) {
  if (auto err = ensure_private_folder(file.parent_path())) return err;
  return write_file_atomic(file, "");
}

bool take_route_now_request(const fs::path& file) {
  std::error_code ec;
  // True only when this call removed the file; a missing file or a removal error gives false.
  return fs::remove(file, ec);
}

}  // namespace ostrel
