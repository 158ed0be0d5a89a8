/*
 * Finds, starts, stops and reports on the two service executables. The bin folder, project root
 * and dashboard folder are set from outside, and each sits behind its own mutex.
 * start_local_process looks for the program in four places in turn: beside the bin folder, in
 * src-shell/bin of that folder or one of its parents, under the project root, or through the
 * watcher's launch agent property list. It then starts the program in the named slot while holding
 * that slot's lock, and refuses once a quit has begun. get_status joins the state of the children
 * with outside evidence: launch agents, a process search and a port probe.
 */
#include "src-shell/sidecar/sidecar_manager.h"

#include <system_error>

#include "core/file_io.h"
#include "core/paths.h"
#include "src-shell/sidecar/launch_agent.h"

namespace ostrel::sidecar {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Uses the error-code overload, so a path that cannot be checked counts as missing instead of
// throwing.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

// An empty parent (a bare executable name) falls back to ".", so the walks over bin_dir_ begin
// from some folder.
fs::path initial_bin_dir() {
  fs::path dir = executable_path().parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// A string that is all whitespace gives ""; for example "\t<string>x</string>\r" gives
// "<string>x</string>".
std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The project root a watcher executable under <root>/src-shell/bin belongs to.
std::optional<fs::path> root_of_watcher_program(const fs::path& program) {
  // For /r/src-shell/bin/exe the folder becomes /r. Any other folder is tested as it is, and a
  // bare file name has no folder and yields nothing.
  fs::path dir = program.parent_path();
  if (dir.empty()) return std::nullopt;
  if (dir.filename() == "bin" && dir.parent_path().filename() == "src-shell")
    dir = dir.parent_path().parent_path();
  if (is_project_root(dir)) return dir;
  return std::nullopt;
}

// The root named by the watcher's launch agent: a line holding <string>/path/to/program</string>.
std::optional<fs::path> root_from_plist(const fs::path& plist) {
  // The read is capped at 1 << 20 bytes, and a file that cannot be read means no root.
  TextRead read = read_text_file(plist, 1 << 20);
  if (!read.ok()) return std::nullopt;
  const std::string marker = service_executable_name(kWatcherName);
  size_t start = 0;
  const std::string& text = read.content;
  // The test is `<=` so that a last line with no newline is still read; after the last line, start
  // is size + 1 and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = trim(text.substr(start, end - start));
    start = end + 1;
    if (line.find(marker) == std::string::npos) continue;
    const std::string open = "<string>", close = "</string>";
    while (line.rfind(open, 0) == 0) line.erase(0, open.size());
    while (line.size() >= close.size() &&
           line.compare(line.size() - close.size(), close.size(), close) == 0)
      line.erase(line.size() - close.size());
    // The first line that names a program under a real project root wins. Lines whose folder is
    // not a root, such as a deleted install, are skipped.
    if (auto root = root_of_watcher_program(fs::path(trim(line)))) return root;
  }
  return std::nullopt;
}

}  // namespace

std::string service_executable_name(const std::string& name) {
  return name + "-" + target_triple();
}

// Both checks share one error code, and a failure in either one makes the folder not a root.
bool is_project_root(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "CMakeLists.txt", ec) && fs::is_directory(dir / "src-shell", ec);
}

// The slots keep a reference to *system_. This works only because system_ is declared before them
// and so is constructed first.
SidecarManager::SidecarManager(std::shared_ptr<SidecarSystem> system)
    : system_(std::move(system)),
      router_process_(kRouterName, *system_),
      watcher_process_(kWatcherName, *system_),
      bin_dir_(initial_bin_dir()) {}

void SidecarManager::set_bin_dir(const fs::path& dir) {
  std::lock_guard lock(bin_dir_mutex_);
  bin_dir_ = dir;
}

void SidecarManager::set_project_root(const fs::path& dir) {
  std::lock_guard lock(project_root_mutex_);
  project_root_ = dir;
}

void SidecarManager::set_dashboard_dir(const fs::path& dir) {
  std::lock_guard lock(dashboard_dir_mutex_);
  dashboard_dir_ = dir;
}

fs::path SidecarManager::bin_dir() {
  std::lock_guard lock(bin_dir_mutex_);
  return bin_dir_;
}

std::optional<fs::path> SidecarManager::dashboard_dir() {
  std::lock_guard lock(dashboard_dir_mutex_);
  return dashboard_dir_;
}

// The order is: the set root if it is still a root, then a walk up from the bin folder, then the
// watcher's property list. With bin folder root/a/b/c/d/e the walk reaches root at its sixth test
// (i = 5). One more level and it gives up.
std::optional<fs::path> SidecarManager::resolve_project_root() {
  {
    std::lock_guard lock(project_root_mutex_);
    // The set root is checked again on every call, so one that has been moved or deleted falls
    // through to the search.
    if (project_root_ && is_project_root(*project_root_)) return project_root_;
  }
  // The project-root lock is released before bin_dir() takes the bin lock, so two path locks are
  // never held at once.
  fs::path dir = bin_dir();
  for (int i = 0; i < 6 && !dir.empty(); ++i) {
    if (is_project_root(dir)) return dir;
    if (dir.filename() == "bin") {
      fs::path grandparent = dir.parent_path().parent_path();
      if (!grandparent.empty() && is_project_root(grandparent)) return grandparent;
    }
    // The walk stops at the filesystem root, where the parent equals the folder, and at a relative
    // path with no parent left.
    if (!dir.has_parent_path() || dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  return root_from_plist(launch_agent_plist(*system_, kWatcherAgentLabel));
}

// Returns the path beside the bin folder even when it is missing. The caller then sees that it
// does not exist and turns to the project root. The in-tree search tests src-shell/bin under the
// bin folder and under up to four of its parents.
fs::path SidecarManager::find_executable_candidate(const std::string& name) {
  std::lock_guard lock(bin_dir_mutex_);
  const std::string file = service_executable_name(name);
  fs::path candidate = bin_dir_ / file;
  if (path_exists(candidate)) return candidate;
  fs::path dir = bin_dir_;
  for (int i = 0; i < 5 && !dir.empty(); ++i) {
    fs::path in_tree = dir / "src-shell" / "bin" / file;
    if (path_exists(in_tree)) return in_tree;
    if (!dir.has_parent_path() || dir.parent_path() == dir) break;
    dir = dir.parent_path();
  }
  return candidate;
}

// Only the watcher gets a variable. The first folder holding index.html wins: the set dashboard
// folder, then <root>/dashboard/.output/public, then the bin folder. When none holds it, the child
// starts without the variable.
EnvVars SidecarManager::environment_for(const std::string& name) {
  if (name != kWatcherName) return {};
  std::optional<fs::path> found;
  if (auto dir = dashboard_dir(); dir && path_exists(*dir / "index.html")) found = dir;
  if (!found) {
    if (auto root = resolve_project_root()) {
      fs::path public_dir = *root / "dashboard" / ".output" / "public";
      if (path_exists(public_dir / "index.html")) found = public_dir;
    }
  }
  if (!found) {
    fs::path dir = bin_dir();
    if (path_exists(dir / "index.html")) found = dir;
  }
  if (!found) return {};
  system_->out("[sidecar] Browser dashboard dir for " + name + ": " + found->string());
  return {{"OSTREL_DASHBOARD_DIR", found->string()}};
}

// The candidate and the environment are worked out before the slot lock is taken, because both
// take path locks.
MaybeError SidecarManager::start_local_process(const std::string& name) {
  fs::path candidate = find_executable_candidate(name);
  EnvVars env = environment_for(name);
  std::mutex* slot_mutex;
  ManagedProcess* slot;
  if (name == kRouterName) {
    slot_mutex = &router_mutex_;
    slot = &router_process_;
  } else if (name == kWatcherName) {
    slot_mutex = &watcher_mutex_;
    slot = &watcher_process_;
  } else {
    return "Unknown service: " + name;
  }
  // The project-root lookup below runs under this slot lock. It takes one path lock at a time,
  // which keeps to the header's lock order.
  std::lock_guard lock(*slot_mutex);
  // Checked under the slot lock: a quit that has stopped this slot sees no new child appear.
  if (quitting_) return "Not starting " + name + ": the app is quitting";
  // The executable found near the app starts with cwd unset, so it inherits the application's
  // working folder.
  if (path_exists(candidate)) return slot->start(candidate, std::nullopt, env);

  // No built executable near the app: start the one in the development tree.
  auto root = resolve_project_root();
  if (!root) return "No sidecar binary or project root for " + name;
  fs::path program = *root / "src-shell" / "bin" / service_executable_name(name);
  if (!path_exists(program)) return "Script not found: " + program.string();
  // The development-tree program runs with the project root as its working folder.
  return slot->start(program, *root, env);
}

// Each slot is stopped under its own lock, and that lock is released before the next one is taken.
// A stubborn child can hold its slot for about five seconds.
void SidecarManager::stop_all() {
  {
    std::lock_guard lock(router_mutex_);
    router_process_.stop();
  }
  std::lock_guard lock(watcher_mutex_);
  watcher_process_.stop();
}

bool SidecarManager::is_port_in_use() {
  return system_->port_open(kWatcherPort);
}

bool SidecarManager::router_process_found() {
  return system_->serving_this_home(kRouterName);
}

// Each slot's child is checked first. Only when there is no live child does the code fall back to
// outside evidence: a loaded launch agent or a process found for the router, an open port for the
// watcher. The slot lock is already released during these slower checks.
SidecarStatus SidecarManager::get_status() {
  SidecarStatus status;
  {
    std::lock_guard lock(router_mutex_);
    status.router_running = router_process_.is_running();
  }
  if (!status.router_running)
    status.router_running =
        is_launch_agent_loaded(*system_, kRouterAgentLabel) || router_process_found();
  {
    std::lock_guard lock(watcher_mutex_);
    status.watcher_running = watcher_process_.is_running();
  }
  if (!status.watcher_running) status.watcher_running = is_port_in_use();
  return status;
}

// Any name other than the router's reads the watcher slot.
std::optional<pid_t> SidecarManager::child_pid(const std::string& name) {
  if (name == kRouterName) {
    std::lock_guard lock(router_mutex_);
    return router_process_.pid();
  }
  std::lock_guard lock(watcher_mutex_);
  return watcher_process_.pid();
}

// Sleeps in steps of at most 200 ms, so a quit is seen within one step. For example, 500 ms sleeps
// 200, 200, then 100. A quit that has already begun returns false before any sleep, even for a
// zero duration.
bool SidecarManager::pause(std::chrono::milliseconds duration) {
  auto until = system_->now() + duration;
  while (!quitting_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - system_->now());
    if (left <= 0ms) return true;
    system_->sleep_for(std::min(left, std::chrono::milliseconds(200)));
  }
  return false;
}

}  // namespace ostrel::sidecar
