#pragma once
// How the watcher reaches the running router. The router keeps its process id in a file under
// ~/.ostrel while it runs; a one-shot request file beside it asks the pass that the next SIGUSR1
// starts to run even while routing is paused ("Route now"). A plain SIGUSR1 still honours the
// pause marker.
#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace ostrel {

namespace fs = std::filesystem;

// ~/.ostrel/ostrel-service.pid
fs::path router_pid_file(const fs::path& home);

// Held around every read-change-write of the router's configuration file in this process: the
// settings page and the reminders page save on worker threads, and two saves at once would
// otherwise lose one of them.
std::mutex& router_config_edit_mutex();
// ~/.ostrel/route-now
fs::path route_now_request_file(const fs::path& home);
// ~/.ostrel-pause-inbox-routing: while it exists, nothing moves inbox items by the rules unasked.
fs::path inbox_routing_pause_marker(const fs::path& home);

// Writes the process id (decimal, newline), replacing the file atomically; the folder is created
// (mode 0700) when missing. An error text, or nullopt.
std::optional<std::string> write_pid_file(const fs::path& file, pid_t pid);
// The process id in the file; nullopt when the file is missing or holds no positive number.
std::optional<pid_t> read_pid_file(const fs::path& file);
// Removes the file only while it holds `pid`: a router started later may have taken it over.
void remove_pid_file_if_ours(const fs::path& file, pid_t pid);

// Creates the request file (and its folder). An error text, or nullopt.
std::optional<std::string> write_route_now_request(const fs::path& file);
// Removes the request file; true when there was one to remove.
bool take_route_now_request(const fs::path& file);

}  // namespace ostrel
