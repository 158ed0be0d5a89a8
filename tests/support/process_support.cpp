/*
 * Process and file helpers for black-box tests: a throwaway home directory, whole-file reads and
 * writes, a free loopback port, and a wrapper that runs a built program with its output appended
 * to a log file inside that home. Tests make a TempHome, write files into it, and start the
 * program with RunningProgram::start. They then poll its log or port through wait_until, which
 * rechecks every 20 ms. A RunningProgram keeps the exit status once wait_exit has it; signal does
 * nothing after that, and the destructor terminates a child that still runs.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "core/process.h"
#include "tests/support/blackbox.h"

namespace ostrel::test {

TempHome::TempHome() {
  std::random_device rd;
  // Tries up to 100 random names. create_directory fails on a name that already exists, so a
  // successful attempt yields a new directory, and path_ holds its resolved canonical path. If
  // every attempt fails, a fixed name is used that other runs may share.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate =
        fs::temp_directory_path() / ("ostrel-home-" + std::to_string(rd()) + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path_ = fs::canonical(candidate);
      return;
    }
  }
  path_ = fs::temp_directory_path() / "ostrel-home-fallback";
  fs::create_directories(path_);
}

TempHome::~TempHome() {
  std::error_code ec;
  // Removes the whole tree and ignores errors.
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& path) {
  // Reads the file as bytes. A missing file gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& path, std::string_view content) {
  // Creates missing parent directories, then replaces any existing content.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

fs::path TempHome::write(const fs::path& relative, std::string_view content) const {
  fs::path target = path_ / relative;
  write_file(target, content);
  return target;
}

std::string TempHome::read(const fs::path& relative) const { return read_file(path_ / relative); }

int free_port() {
  // Binds port 0 on loopback so the kernel picks an unused port, reads that port back and closes
  // the socket. Returns 0 if bind or getsockname fails. The port is only free at that moment,
  // until someone binds it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

fs::path built_program(const std::string& relative) {
  // Falls back to the current directory when OSTREL_BUILD_DIR is unset.
  const char* dir = std::getenv("OSTREL_BUILD_DIR");
  return fs::path(dir ? dir : ".") / relative;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The condition is checked before the clock, so a limit of zero still checks once.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

RunningProgram::RunningProgram(std::unique_ptr<ChildProcess> child, fs::path log_file)
    : child_(std::move(child)), log_file_(std::move(log_file)) {}

std::unique_ptr<RunningProgram> RunningProgram::start(const Options& options,
                                                      const std::vector<std::string>& args) {
  // Gives each start in this process its own log name, for example ".varnholt-service-1.log" and
  // then "-2.log".
  static int counter = 0;
  fs::path log_file = options.home / ("." + options.program.filename().string() + "-" +
                                      std::to_string(++counter) + ".log");
  SpawnOptions spawn;
  spawn.argv = {options.program.string()};
  spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
  spawn.cwd = options.home;
  spawn.env = options.env;
  // HOME is added after options.env and points the child at the temporary home.
  spawn.env.emplace_back("HOME", options.home.string());
  // stdout and stderr are both appended to one log file, which log() and the waits read.
  spawn.out = Stdio::append_to_file;
  spawn.err = Stdio::append_to_file;
  spawn.out_file = log_file;
  spawn.err_file = log_file;
  std::string error;
  auto child = ChildProcess::start(spawn, &error);
  // The spawn error text is dropped; a failed start just gives null.
  if (!child) return nullptr;
  return std::unique_ptr<RunningProgram>(new RunningProgram(std::move(child), log_file));
}

RunningProgram::~RunningProgram() {
  // Terminates the child only if its exit status was never collected and try_wait reports it still
  // running.
  if (!status_ && !child_->try_wait()) child_->terminate(2000ms);
}

pid_t RunningProgram::pid() const {
  return child_->pid();
}

std::string RunningProgram::log() const {
  std::ifstream in(log_file_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Counts matching lines, not matches: a message logged on two lines counts 2, while two matches on
// one line count 1.
std::size_t RunningProgram::log_count(std::string_view text) const {
  std::istringstream in(log());
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

bool RunningProgram::wait_for_log(std::string_view text, std::chrono::milliseconds limit) const {
  // Rereads the whole log on every poll.
  return wait_until([&] { return log().find(text) != std::string::npos; }, limit);
}

bool RunningProgram::wait_for_port(int port, std::chrono::milliseconds limit) const {
  return wait_until(
      [port] {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
      },
      limit);
}

void RunningProgram::signal(int sig) const {
  // Once the exit status is known, no signal is sent.
  if (!status_) ::kill(child_->pid(), sig);
}

std::optional<int> RunningProgram::wait_exit(std::chrono::milliseconds limit) {
  // Keeps the first status obtained, so later calls return it without waiting. A call that gets
  // none leaves status_ empty, and the next call waits again.
  if (!status_) status_ = child_->wait_for(limit);
  return status_;
}

}  // namespace ostrel::test
