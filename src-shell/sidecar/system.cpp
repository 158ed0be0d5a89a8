/*
 * Implements SidecarSystem on the real machine: a steady clock, sleeps, commands with a 30-second
 * limit, a loopback port probe, home and user id, a process search, and log paths for each
 * service. Every console line is also appended, with a UTC timestamp, to the app's own log file,
 * which is opened on first use. make_real_system is the only way to reach this class from outside.
 */
#include "src-shell/sidecar/system.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/paths.h"
#include "core/process.h"
#include "core/time_text.h"
#include "src-shell/sidecar/managed_process.h"
#include "platform/process_finder.h"

namespace ostrel::sidecar {

namespace {

// Makes a non-blocking connect to the loopback address. It counts as connected on immediate
// success, or when poll reports the socket writable within the timeout and SO_ERROR is zero, which
// a refused connection is not. A poll that is interrupted is started again with the full timeout.
// The socket is closed on every path.
bool connect_with_timeout(int port, std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
      r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (r < 0 && errno == EINTR);
    if (r == 1) {
      int so_error = 0;
      socklen_t len = sizeof so_error;
      connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) == 0 && so_error == 0;
    }
  }
  ::close(fd);
  return connected;
}

class RealSystem : public SidecarSystem {
 public:
  Clock::time_point now() override { return Clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
  // Returns -1 when the command could not start or ran past 30 seconds; otherwise returns its exit
  // code.
  int run(const std::vector<std::string>& argv) override {
    ProcessOptions options;
    options.argv = argv;
    // A hung launchctl or pgrep must not hold the supervisor for ever.
    options.timeout = std::chrono::seconds(30);
    ProcessResult result = run_process(options);
    if (!result.started || result.timed_out) return -1;
    return result.exit_code;
  }
  bool port_open(int port) override {
    return connect_with_timeout(port, std::chrono::milliseconds(500));
  }
  std::filesystem::path home() override { return home_dir(); }
  unsigned user_id() override { return ::getuid(); }
  void out(const std::string& line) override { write_line(stdout, line); }
  void err(const std::string& line) override { write_line(stderr, line); }
  // The router's where its status is read from and its unit writes it; the watcher's in the state
  // folder.
  bool serving_this_home(const std::string& program) override {
    return !make_process_finder()->find_serving(program, home_dir()).empty();
  }
  // The router's log is ostrel.log in the home folder. Any other service logs to <name>.log in the
  // log folder.
  std::optional<std::filesystem::path> service_log(const std::string& name) override {
    if (name == "ostrel-service") return home_dir() / "ostrel.log";
    return log_folder() / (name + ".log");
  }

 private:
  // The mutex keeps lines from several threads from interleaving on the console and in the file.
  // The file is opened once, lazily, and rotated first if it is too large. If that fails, output
  // goes on to the console only, with no retry.
  void write_line(FILE* stream, const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fputs(line.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
    if (!log_tried_) {
      log_tried_ = true;
      // The app's own lines, beside its services' logs; it is their only writer.
      std::filesystem::path file = log_folder() / "ostrel.log";
      if (prepare_log(file)) log_.reset(std::fopen(file.c_str(), "a"));
    }
    if (log_) {
      // Only the file copy carries the timestamp; the console line is written bare.
      std::fputs((utc_now_text() + " " + line + "\n").c_str(), log_.get());
      std::fflush(log_.get());
    }
  }
  // Lets the unique_ptr close the FILE with fclose when RealSystem is destroyed.
  struct Closer {
    void operator()(FILE* f) const { std::fclose(f); }
  };
  std::mutex mutex_;
  bool log_tried_ = false;
  std::unique_ptr<FILE, Closer> log_;
};

}  // namespace

std::shared_ptr<SidecarSystem> make_real_system() {
  return std::make_shared<RealSystem>();
}

}  // namespace ostrel::sidecar
