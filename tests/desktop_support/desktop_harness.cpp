#include "tests/desktop_support/desktop_harness.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "core/file_io.h"
#include "core/paths.h"

namespace ostrel::desktop_test {

namespace {

void write_program(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), 0755);
}

std::string read_all(const fs::path& path) {
  TextRead read = read_text_file(path);
  return read.ok() ? read.content : "";
}

}  // namespace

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
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == ":223D") return true;
  }
  return false;
}

bool process_alive(pid_t pid) {
  std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TempRoot::TempRoot() {
  std::string pattern = (fs::temp_directory_path() / "ostrel-desktop-XXXXXX").string();
  path_ = ::mkdtemp(pattern.data());
}

TempRoot::~TempRoot() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

XServer::XServer() {
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 20 && !child_; ++attempt) {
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
    if (!child) return;
    bool up = wait_until([&] { return fs::exists(socket, ec) || child->try_wait(); },
                         std::chrono::seconds(10));
    if (up && !child->try_wait()) {
      child_ = std::move(child);
      display_ = ":" + std::to_string(number);
    }
  }
}

XServer::~XServer() {
  if (child_) child_->terminate(std::chrono::seconds(5));
}

DesktopApp::DesktopApp(const XServer& x, const fs::path& root)
    : x_(x), root_(root), home_(root / "home"), app_dir_(root / "app"), tools_dir_(root / "tools") {
  fs::create_directories(home_);
  fs::create_directories(app_dir_);
  fs::create_directories(tools_dir_);
  std::error_code ec;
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
  write_program(tools_dir_ / "launchctl",
                "#!/bin/sh\necho \"$*\" >> \"$HOME/launchctl-calls\"\nexit 1\n");
  write_program(tools_dir_ / "xdg-open", "#!/bin/sh\necho \"$*\" >> \"$HOME/opened-urls\"\n");
}

DesktopApp::~DesktopApp() {
  if (session_ && !session_->try_wait()) session_->terminate(std::chrono::seconds(10));
  // Nothing of this test may outlive it, whatever the app did.
  for (const char* file : {"watcher-pids", "router-pids"})
    for (pid_t pid : pids(file))
      if (process_alive(pid)) ::kill(pid, SIGKILL);
}

bool DesktopApp::start() {
  SpawnOptions options;
  options.argv = {"dbus-run-session", "--", (app_dir_ / "ostrel").string()};
  options.cwd = root_;
  const char* path = std::getenv("PATH");
  options.env = {{"DISPLAY", x_.display()},
                 {"HOME", home_.string()},
                 {"PATH", tools_dir_.string() + ":" + (path ? path : "/usr/bin:/bin")},
                 {"GDK_BACKEND", "x11"},
                 {"NO_AT_BRIDGE", "1"}};
  if (!page_dir_.empty())
    options.env.push_back({"OSTREL_DASHBOARD_DIR", page_dir_.string()});
  else if (!built_in_page_)
    options.env.push_back(
        {"OSTREL_DASHBOARD_DIR", (fs::path(OSTREL_DESKTOP_TEST_DIR) / "test_page").string()});
  else
    options.unset_env.push_back("OSTREL_DASHBOARD_DIR");
  options.unset_env.insert(options.unset_env.end(),
                           {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "WAYLAND_DISPLAY",
                            "DBUS_SESSION_BUS_ADDRESS"});
  options.out = Stdio::append_to_file;
  options.out_file = root_ / "stdout.txt";
  options.err = Stdio::append_to_file;
  options.err_file = root_ / "stderr.txt";
  std::error_code ec;
  fs::remove(options.out_file, ec);
  fs::remove(options.err_file, ec);
  fs::remove(home_ / "ws-messages", ec);
  std::string error;
  session_ = ChildProcess::start(options, &error);
  return session_ != nullptr;
}

std::optional<int> DesktopApp::wait_exit(std::chrono::milliseconds limit) {
  if (!session_) return std::nullopt;
  return session_->wait_for(limit);
}

pid_t DesktopApp::app_pid() {
  if (!session_) return 0;
  const std::string parent = std::to_string(session_->pid());
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string stat = read_all(entry.path() / "stat");
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (stat.substr(open + 1, close - open - 1) != "ostrel") continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == parent) return static_cast<pid_t>(std::stoi(entry.path().filename().string()));
  }
  return 0;
}

void DesktopApp::terminate_app(int sig) {
  if (pid_t pid = app_pid()) ::kill(pid, sig);
}

ProcessResult DesktopApp::x_command(std::vector<std::string> argv) {
  ProcessOptions options;
  options.argv = std::move(argv);
  options.env = {{"DISPLAY", x_.display()}};
  options.timeout = std::chrono::seconds(10);
  return run_process(options);
}

std::optional<std::string> DesktopApp::visible_window() {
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
  std::istringstream in(read_all(home_ / home_file));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

std::vector<pid_t> DesktopApp::pids(const std::string& home_file) {
  std::vector<pid_t> out;
  for (const auto& line : lines(home_file)) out.push_back(static_cast<pid_t>(std::stoi(line)));
  return out;
}

std::vector<ojson> DesktopApp::page_messages(const std::string& type) {
  std::vector<ojson> out;
  for (const auto& line : lines("ws-messages")) {
    auto message = parse_json(line);
    if (message && message->is_object() && (type.empty() || json_string(*message, "type") == type))
      out.push_back(*message);
  }
  return out;
}

}  // namespace ostrel::desktop_test
