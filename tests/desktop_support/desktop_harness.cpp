#include "tests/desktop_support/desktop_harness.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "core/file_io.h"
#include "core/paths.h"

namespace ostrel::desktop_test {

namespace {

// The 0755 mode lets these scripts run when found on PATH, so they can shadow the real commands.
void write_program(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), 0755);
}

// A missing or unreadable file reads as empty, so callers treat a vanished file like an empty one;
// for example, process_alive returns false for a pid that has gone.
std::string read_all(const fs::path& path) {
  TextRead read = read_text_file(path);
  return read.ok() ? read.content : "";
}

}  // namespace

// The condition is checked before the deadline in each round, so a condition that already holds
// returns true even with a zero limit. The wait can overrun the limit by up to one 50 ms sleep
// plus one call of the condition.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

bool port_8765_in_use() {
  // Listening sockets in the kernel's tables; 223D is 8765.
  std::string table = read_all("/proc/net/tcp") + read_all("/proc/net/tcp6");
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // The header line's state column reads "st", so it never matches. Comparing only the last five
    // characters works for both the 8-digit IPv4 and the 32-digit IPv6 hex addresses. Only state
    // 0A (listening) counts, so a connection to a remote 8765 does not.
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == ":223D") return true;
  }
  return false;
}

// The stat line is "pid (comm) state ...". Because comm may itself hold spaces or ')', the last
// ')' is used. For example, "1234 (ostrel) S 1" has ')' at index 12, so the state is stat[14] =
// 'S'.
bool process_alive(pid_t pid) {
  std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

std::vector<pid_t> processes_under(const fs::path& dir) {
  std::vector<pid_t> found;
  std::error_code canonical_ec;
  // The trailing "/" keeps /opt/a from matching /opt/ab/x. Canonicalising resolves symlinks so the
  // prefix can be compared with the kernel's resolved exe link.
  const std::string prefix = fs::weakly_canonical(dir, canonical_ec).string() + "/";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit entries of /proc are processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    fs::path exe = fs::read_symlink(entry.path() / "exe", link_ec);
    // Entries whose exe link cannot be read, such as kernel threads or processes of other users,
    // are skipped.
    if (link_ec || exe.string().rfind(prefix, 0) != 0) continue;
    pid_t pid = static_cast<pid_t>(std::stoi(name));
    if (process_alive(pid)) found.push_back(pid);
  }
  return found;
}

SessionBus::SessionBus(const fs::path& dir, bool desktop_stand_ins) : dir_(dir) {
  fs::create_directories(dir_);
  const fs::path address_file = dir_ / "bus-address";
  std::error_code ec;
  // Removing the old file keeps a stale address from an earlier run from being read as this
  // daemon's.
  fs::remove(address_file, ec);
  SpawnOptions options;
  options.argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"};
  options.out = Stdio::append_to_file;
  options.out_file = address_file;
  options.err = Stdio::null;
  std::string error;
  daemon_ = ChildProcess::start(options, &error);
  if (!daemon_) return;
  std::string address;
  wait_until(
      [&] {
        address = read_all(address_file);
        // This also stops waiting once the daemon has exited, so a daemon that failed to start
        // does not cost the full 10 s.
        return address.find('\n') != std::string::npos || daemon_->try_wait();
      },
      std::chrono::seconds(10));
  // Without a newline, the address may be only partly written, so ok() stays false.
  if (address.find('\n') == std::string::npos) return;
  address_ = address.substr(0, address.find('\n'));
  if (!desktop_stand_ins) return;
  SpawnOptions stand_ins;
  stand_ins.argv = {"/usr/bin/python3",
                    (fs::path(OSTREL_DESKTOP_TEST_DIR) / "stand_in_session.py").string(),
                    dir_.string()};
  stand_ins.env = {{"DBUS_SESSION_BUS_ADDRESS", address_}};
  stand_ins.out = Stdio::null;
  stand_ins.err = Stdio::append_to_file;
  stand_ins.err_file = dir_ / "stand-ins.log";
  stand_ins_ = ChildProcess::start(stand_ins, &error);
  // Both names taken: the tray host and the notification server are there.
  bool up = stand_ins_ && wait_until(
                              [&] {
                                std::string names = read_all(dir_ / "session-names");
                                return std::count(names.begin(), names.end(), '\n') == 2;
                              },
                              std::chrono::seconds(20));
  // Clearing the address makes ok() false even though the daemon runs; the destructor still stops
  // both processes.
  if (!up) address_.clear();
}

SessionBus::~SessionBus() {
  if (stand_ins_) stand_ins_->terminate(std::chrono::seconds(5));
  if (daemon_) daemon_->terminate(std::chrono::seconds(5));
}

std::vector<std::string> SessionBus::tray_items() const {
  std::vector<std::string> out;
  // Blank lines are dropped, and a missing file gives no items.
  std::istringstream in(read_all(dir_ / "tray-items"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

std::vector<ojson> SessionBus::notifications() const {
  std::vector<ojson> out;
  std::istringstream in(read_all(dir_ / "notifications"));
  for (std::string line; std::getline(in, line);)
    if (auto message = parse_json(line)) out.push_back(*message);
  return out;
}

std::string SessionBus::stand_ins_log() const {
  return read_all(dir_ / "stand-ins.log");
}

std::optional<ojson> SessionBus::tray_client(const std::string& item,
                                             std::vector<std::string> args) const {
  // The item is split at its first space into a bus name and an object path. An item without a
  // space returns nullopt without running anything.
  size_t space = item.find(' ');
  if (space == std::string::npos) return std::nullopt;
  ProcessOptions options;
  options.argv = {"/usr/bin/python3",
                  (fs::path(OSTREL_DESKTOP_TEST_DIR) / "tray_client.py").string(),
                  item.substr(0, space), item.substr(space + 1)};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = {{"DBUS_SESSION_BUS_ADDRESS", address_}};
  options.timeout = std::chrono::seconds(15);
  ProcessResult r = run_process(options);
  // A non-zero exit or a timeout after 15 s gives nullopt; otherwise the result is whatever
  // parse_json makes of the output.
  if (!r.ok()) return std::nullopt;
  return parse_json(r.out);
}

TempRoot::TempRoot() {
  std::string pattern = (fs::temp_directory_path() / "ostrel-desktop-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700.
  path_ = ::mkdtemp(pattern.data());
}

TempRoot::~TempRoot() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  fs::remove_all(path_, ec);
}

XServer::XServer() {
  std::mt19937 random(std::random_device{}());
  // The loop stops at the first server that stays up, or after 20 attempts. In that case child_
  // stays null and ok() reports false.
  for (int attempt = 0; attempt < 20 && !child_; ++attempt) {
    // Random display numbers fall from 100 to 499, for example 100 + 437 % 400 = 137. Numbers
    // whose socket or lock file already exists are skipped.
    int number = 100 + static_cast<int>(random() % 400);
    fs::path socket = "/tmp/.X11-unix/X" + std::to_string(number);
    std::error_code ec;
    if (fs::exists(socket, ec) || fs::exists("/tmp/.X" + std::to_string(number) + "-lock", ec))
      continue;
    SpawnOptions options;
    options.argv = {
        "Xvfb", ":" + std::to_string(number), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"};
    options.out = options.err = Stdio::null;
    std::string error;
    auto child = ChildProcess::start(options, &error);
    // A failure to spawn Xvfb at all ends the search, since retrying with another number would not
    // help.
    if (!child) return;
    bool up = wait_until([&] { return fs::exists(socket, ec) || child->try_wait(); },
                         std::chrono::seconds(10));
    // Xvfb can create the socket and then exit, for example when it loses a race for the display
    // number. It is kept only if it is still running; otherwise the next attempt tries another
    // number.
    if (up && !child->try_wait()) {
      child_ = std::move(child);
      display_ = ":" + std::to_string(number);
    }
  }
}

XServer::~XServer() {
  if (child_) child_->terminate(std::chrono::seconds(5));
}

DesktopApp::DesktopApp(const XServer& x, const fs::path& root, AppSetup setup)
    : x_(x),
      root_(root),
      home_(root / "home"),
      app_dir_(root / "app"),
      tools_dir_(root / "tools"),
      setup_(std::move(setup)) {
  fs::create_directories(home_);
  fs::create_directories(tools_dir_);
  // Every URL the app opens is appended to $HOME/opened-urls, where a test can read it with
  // lines("opened-urls").
  write_program(tools_dir_ / "xdg-open", "#!/bin/sh\necho \"$*\" >> \"$HOME/opened-urls\"\n");
  if (setup_.installed) {
    // Only the services of this installation count as running.
    fs::path prefix = fs::canonical(*setup_.installed).parent_path();
    // The pattern matches only command lines that begin with the installed program's folder. The
    // wrapper places its own second argument after that prefix.
    write_program(tools_dir_ / "pgrep",
                  "#!/bin/sh\nexec /usr/bin/pgrep -f \"^" + prefix.string() + "/.*$2\"\n");
    return;
  }
  fs::create_directories(app_dir_);
  std::error_code ec;
  // Copy errors are swallowed; a missing copy makes start() fail to spawn rather than failing
  // here.
  fs::copy_file(OSTREL_APP_PATH, app_dir_ / "ostrel", fs::copy_options::overwrite_existing, ec);
  const fs::path stand_ins = OSTREL_DESKTOP_TEST_DIR;
  const std::string triple = target_triple();
  fs::copy_file(stand_ins / "stand_in_watcher.py", app_dir_ / ("varnholt-service-" + triple),
                fs::copy_options::overwrite_existing, ec);
  fs::copy_file(stand_ins / "stand_in_router.py", app_dir_ / ("ostrel-service-" + triple),
                fs::copy_options::overwrite_existing, ec);
  // Only this test's own stand-ins count as running services.
  write_program(tools_dir_ / "pgrep", "#!/bin/sh\nexec /usr/bin/pgrep -f \"^[^ ]*python3 " +
                                          root_.string() + "/.*$2\"\n");
  // Every call is logged to $HOME/launchctl-calls and then reported as failed with exit status 1.
  write_program(tools_dir_ / "launchctl",
                "#!/bin/sh\necho \"$*\" >> \"$HOME/launchctl-calls\"\nexit 1\n");
}

DesktopApp::~DesktopApp() {
  if (session_ && !session_->try_wait()) session_->terminate(std::chrono::seconds(10));
  // Nothing of this test may outlive it, whatever the app did.
  for (const char* file : {"watcher-pids", "router-pids"})
    for (pid_t pid : pids(file))
      if (process_alive(pid)) ::kill(pid, SIGKILL);
  if (setup_.installed)
    for (pid_t pid : processes_under(fs::canonical(*setup_.installed).parent_path()))
      ::kill(pid, SIGKILL);
}

fs::path DesktopApp::program() const {
  return setup_.installed ? *setup_.installed : app_dir_ / "ostrel";
}

std::vector<std::pair<std::string, std::string>> DesktopApp::environment() const {
  const char* path = std::getenv("PATH");
  std::vector<std::pair<std::string, std::string>> env = {
      {"DISPLAY", x_.display()},
      {"HOME", home_.string()},
      {"PATH", tools_dir_.string() + ":" + (path ? path : "/usr/bin:/bin")},
      {"GDK_BACKEND", "x11"},
      {"NO_AT_BRIDGE", "1"}};
  if (setup_.bus) env.push_back({"DBUS_SESSION_BUS_ADDRESS", setup_.bus->address()});
  // An explicit page folder wins. Otherwise the test page is served, unless the built-in page was
  // asked for or an installed app is run; in those cases no folder is set.
  if (!page_dir_.empty())
    env.push_back({"OSTREL_DASHBOARD_DIR", page_dir_.string()});
  else if (!built_in_page_ && !setup_.installed)
    env.push_back(
        {"OSTREL_DASHBOARD_DIR", (fs::path(OSTREL_DESKTOP_TEST_DIR) / "test_page").string()});
  // Extra variables from the setup are appended after the usual ones.
  env.insert(env.end(), setup_.env.begin(), setup_.env.end());
  return env;
}

// Variables of the machine's own session that would leak into the test's.
static const std::vector<std::string> kForeignVariables = {
    "XDG_DATA_HOME",   "XDG_CACHE_HOME",           "XDG_CONFIG_HOME",
    "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "OSTREL_DASHBOARD_DIR"};

// Unlike start(), this is never wrapped in dbus-run-session. Without a SessionBus, the second
// launch therefore runs with DBUS_SESSION_BUS_ADDRESS unset. It runs to completion within 30 s.
ProcessResult DesktopApp::launch_again() {
  ProcessOptions options;
  options.argv = {program().string()};
  options.cwd = root_;
  options.unset_env = kForeignVariables;
  options.env = environment();
  options.timeout = std::chrono::seconds(30);
  return run_process(options);
}

bool DesktopApp::start() {
  SpawnOptions options;
  options.argv = {program().string()};
  // Without a shared bus, dbus-run-session wraps the app. session_ is then that wrapper, which is
  // why app_pid searches for the app beneath it.
  if (!setup_.bus) options.argv.insert(options.argv.begin(), {"dbus-run-session", "--"});
  options.cwd = root_;
  options.unset_env = kForeignVariables;
  options.env = environment();
  options.out = Stdio::append_to_file;
  options.out_file = root_ / "stdout.txt";
  options.err = Stdio::append_to_file;
  options.err_file = root_ / "stderr.txt";
  std::error_code ec;
  // The root is reused across runs, so the earlier output and ws-messages are removed and
  // stdout_text and page_messages reflect this run only.
  fs::remove(options.out_file, ec);
  fs::remove(options.err_file, ec);
  fs::remove(home_ / "ws-messages", ec);
  std::string error;
  session_ = ChildProcess::start(options, &error);
  return session_ != nullptr;
}

std::optional<int> DesktopApp::wait_exit(std::chrono::milliseconds limit) {
  // Returns nullopt when start() was never called or failed.
  if (!session_) return std::nullopt;
  return session_->wait_for(limit);
}

pid_t DesktopApp::app_pid() {
  if (!session_) return 0;
  // With a shared bus there is no wrapper, so the started process is the app itself.
  if (setup_.bus) return session_->pid();
  const std::string parent = std::to_string(session_->pid());
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string stat = read_all(entry.path() / "stat");
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (stat.substr(open + 1, close - open - 1) != "ostrel") continue;
    // The text after ") " begins with the state and then the parent pid. The app is the "ostrel"
    // process whose parent is the dbus-run-session wrapper.
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == parent) return static_cast<pid_t>(std::stoi(entry.path().filename().string()));
  }
  // 0 means not found. terminate_app checks for it, because kill with pid 0 would signal the whole
  // process group.
  return 0;
}

void DesktopApp::terminate_app(int sig) {
  if (pid_t pid = app_pid()) ::kill(pid, sig);
}

ProcessResult DesktopApp::x_command(std::vector<std::string> argv) {
  ProcessOptions options;
  options.argv = std::move(argv);
  // Only DISPLAY is set here, so X clients reach the private server. Each command is given 10 s.
  options.env = {{"DISPLAY", x_.display()}};
  options.timeout = std::chrono::seconds(10);
  return run_process(options);
}

std::optional<std::string> DesktopApp::visible_window() {
  // The title must be exactly "Ostrel". The first id printed is returned.
  ProcessResult r = x_command({"xdotool", "search", "--onlyvisible", "--name", "^Ostrel$"});
  std::istringstream out(r.out);
  std::string id;
  if (r.ok() && out >> id) return id;
  return std::nullopt;
}

bool DesktopApp::close_window(const std::string& id) {
  return x_command({OSTREL_X_CLOSE_WINDOW, id}).ok();
}

bool DesktopApp::screenshot(const fs::path& png) {
  std::error_code ec;
  fs::create_directories(png.parent_path(), ec);
  // "-window root" captures the whole screen, not only the app's window.
  return x_command({"import", "-window", "root", png.string()}).ok();
}

bool DesktopApp::screenshot_when_painted(const fs::path& png) {
  return wait_until(
      [&] {
        if (!screenshot(png)) return false;
        // The window is centred: 1200x800 at 200,100 on the 1600x1000 screen; skip the menu bar.
        ProcessResult r = x_command({"convert", png.string(), "-crop", "1200x740+200+150",
                                     "-format", "%[fx:standard_deviation]", "info:"});
        return r.ok() && std::strtod(r.out.c_str(), nullptr) > 0.01;
      },
      std::chrono::seconds(20));
}

void DesktopApp::remove_service(const std::string& name) {
  std::error_code ec;
  // This deletes the same triple-suffixed name the constructor copied.
  fs::remove(app_dir_ / (name + "-" + target_triple()), ec);
}

std::string DesktopApp::stderr_text() {
  return read_all(root_ / "stderr.txt");
}

std::string DesktopApp::stdout_text() {
  return read_all(root_ / "stdout.txt");
}

std::vector<std::string> DesktopApp::lines(const std::string& home_file) {
  std::vector<std::string> out;
  // The file is read from under HOME. Blank lines are dropped, and a missing file gives an empty
  // list.
  std::istringstream in(read_all(home_ / home_file));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

std::vector<pid_t> DesktopApp::pids(const std::string& home_file) {
  std::vector<pid_t> out;
  // std::stoi throws on a line that is not a number, which fails the calling test.
  for (const auto& line : lines(home_file)) out.push_back(static_cast<pid_t>(std::stoi(line)));
  return out;
}

std::vector<ojson> DesktopApp::page_messages(const std::string& type) {
  std::vector<ojson> out;
  for (const auto& line : lines("ws-messages")) {
    auto message = parse_json(line);
    // An empty type accepts every object; lines that are not JSON objects are dropped.
    if (message && message->is_object() && (type.empty() || json_string(*message, "type") == type))
      out.push_back(*message);
  }
  return out;
}

}  // namespace ostrel::desktop_test
