#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace ostrel {

namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

bool is_usable_program(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> search_path(const std::string& name, const std::string& path) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (is_usable_program(name)) return std::filesystem::path(name);
    return std::nullopt;
  }
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (is_usable_program(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

// Everything the child needs is built before fork: only async-signal-safe calls happen after it.
struct ExecPlan {
  std::string program;  // resolved on the child's own PATH; empty when not found
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string cwd;

  ExecPlan(const std::vector<std::string>& a,
           const std::vector<std::pair<std::string, std::string>>& set,
           const std::vector<std::string>& unset, const std::optional<std::filesystem::path>& dir)
      : args(a) {
    for (char** e = environ; e && *e; ++e) {
      std::string entry = *e;
      std::string key = entry.substr(0, entry.find('='));
      bool drop = false;
      for (auto& u : unset) drop = drop || u == key;
      for (auto& s : set) drop = drop || s.first == key;
      if (!drop) env.push_back(entry);
    }
    for (auto& s : set) env.push_back(s.first + "=" + s.second);
    std::string path = kDefaultPath;
    for (auto& e : env) {
      if (e.rfind("PATH=", 0) == 0) path = e.substr(5);
    }
    if (!args.empty()) {
      if (auto found = search_path(args[0], path)) program = found->string();
    }
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    if (dir) cwd = dir->string();
  }
};

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

void write_errno_and_exit(int fd, int err) {
  ssize_t ignored = ::write(fd, &err, sizeof err);
  (void)ignored;
  _exit(127);
}

// In the child: own process group, default signals, then exec. Reports errno through err_fd.
[[noreturn]] void exec_child(const ExecPlan& plan, int err_fd) {
  ::setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGCHLD})
    ::signal(sig, SIG_DFL);
  if (!plan.cwd.empty() && ::chdir(plan.cwd.c_str()) != 0) write_errno_and_exit(err_fd, errno);
  if (plan.program.empty()) write_errno_and_exit(err_fd, ENOENT);
  ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
  write_errno_and_exit(err_fd, errno);
  _exit(127);
}

// Reads the exec error pipe: 0 when exec succeeded, else the child's errno.
int read_exec_error(int fd) {
  int err = 0;
  ssize_t n;
  do {
    n = ::read(fd, &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n == sizeof err ? err : 0;
}

int open_null(int flags) {
  return ::open("/dev/null", flags | O_CLOEXEC);
}

bool is_not_found(int err) {
  return err == ENOENT || err == ENOTDIR;
}

void redirect(Stdio mode, const std::filesystem::path& file, int target) {
  if (mode == Stdio::inherit) return;
  int fd = mode == Stdio::null ? ::open("/dev/null", O_WRONLY)
                               : ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd >= 0) {
    ::dup2(fd, target);
    if (fd != target) ::close(fd);
  }
}

}  // namespace

ProcessResult run_process(const ProcessOptions& options) {
  ProcessResult result;
  if (options.argv.empty()) {
    result.error = "No program given";
    return result;
  }
  ExecPlan plan(options.argv, options.env, options.unset_env, options.cwd);
  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1}, exec_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    result.error = std::strerror(errno);
    return result;
  }
  if (::pipe2(err_pipe, O_CLOEXEC) != 0 || ::pipe2(exec_pipe, O_CLOEXEC) != 0 ||
      (options.stdin_data && ::pipe2(in_pipe, O_CLOEXEC) != 0)) {
    result.error = std::strerror(errno);
    return result;
  }
  int null_in = options.stdin_data ? -1 : open_null(O_RDONLY);

  pid_t pid = ::fork();
  if (pid < 0) {
    result.error = std::strerror(errno);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], exec_pipe[0], exec_pipe[1],
                   in_pipe[0], in_pipe[1], null_in})
      if (fd >= 0) ::close(fd);
    return result;
  }
  if (pid == 0) {
    ::dup2(options.stdin_data ? in_pipe[0] : null_in, STDIN_FILENO);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    exec_child(plan, exec_pipe[1]);
  }
  ::setpgid(pid, pid);  // also from the parent, so the group exists before we may signal it
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::close(exec_pipe[1]);
  if (null_in >= 0) ::close(null_in);
  if (in_pipe[0] >= 0) ::close(in_pipe[0]);

  int exec_err = read_exec_error(exec_pipe[0]);
  if (exec_err != 0) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (in_pipe[1] >= 0) ::close(in_pipe[1]);
    result.not_found = is_not_found(exec_err);
    result.error = std::string(std::strerror(exec_err)) + ": " + options.argv[0];
    return result;
  }
  result.started = true;

  // Feed stdin and drain both outputs together so no pipe fills up and blocks the child.
  std::string_view input = options.stdin_data ? std::string_view(*options.stdin_data) : "";
  size_t in_off = 0;
  int in_fd = in_pipe[1];
  if (in_fd >= 0) {
    ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
    if (input.empty()) {
      ::close(in_fd);
      in_fd = -1;
    }
  }
  auto deadline =
      options.timeout ? SteadyClock::now() + *options.timeout : SteadyClock::time_point::max();
  bool killed = false;
  int fds_open = 2;
  int out_fd = out_pipe[0], errfd = err_pipe[0];
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  while (fds_open > 0) {
    pollfd p[3];
    int n = 0;
    if (out_fd >= 0) p[n++] = {out_fd, POLLIN, 0};
    if (errfd >= 0) p[n++] = {errfd, POLLIN, 0};
    if (in_fd >= 0) p[n++] = {in_fd, POLLOUT, 0};
    int wait_ms = -1;
    if (!killed && options.timeout) {
      auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now()).count();
      wait_ms = left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000000));
    } else if (killed) {
      wait_ms = 2000;  // a grandchild outside the group may still hold the pipes
    }
    int r = ::poll(p, n, wait_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      if (killed) break;
      ::kill(-pid, SIGKILL);
      killed = true;
      result.timed_out = true;
      continue;
    }
    for (int i = 0; i < n; ++i) {
      if (!p[i].revents) continue;
      if (p[i].fd == in_fd) {
        // A child that closes its input must not kill us with SIGPIPE.
        sigset_t old;
        pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
        ssize_t w = ::write(in_fd, input.data() + in_off, input.size() - in_off);
        int e = errno;
        timespec zero{0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        errno = e;
        if (w > 0) in_off += static_cast<size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || in_off >= input.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t got = ::read(p[i].fd, buf, sizeof buf);
      if (got > 0) {
        (p[i].fd == out_fd ? result.out : result.err).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(p[i].fd);
        if (p[i].fd == out_fd)
          out_fd = -1;
        else
          errfd = -1;
        --fds_open;
      }
    }
  }
  for (int fd : {out_fd, errfd, in_fd})
    if (fd >= 0) ::close(fd);
  int status = 0;
  if (killed) {
    ::kill(-pid, SIGKILL);
  } else if (options.timeout) {
    // The child may close its outputs and go on running: the time limit still holds.
    auto step = milliseconds(1);
    while (true) {
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid || (w < 0 && errno != EINTR)) break;
      if (SteadyClock::now() >= deadline) {
        ::kill(-pid, SIGKILL);
        result.timed_out = true;
        break;
      }
      std::this_thread::sleep_for(step);
      if (step < milliseconds(20)) step *= 2;
    }
    if (!result.timed_out) {
      result.exit_code = decode_status(status);
      return result;
    }
  }
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = decode_status(status);
  return result;
}

std::unique_ptr<ChildProcess> ChildProcess::start(const SpawnOptions& options, std::string* error) {
  if (options.argv.empty()) {
    if (error) *error = "No program given";
    return nullptr;
  }
  ExecPlan plan(options.argv, options.env, options.unset_env, options.cwd);
  int exec_pipe[2];
  if (::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    if (error) *error = std::strerror(errno);
    ::close(exec_pipe[0]);
    ::close(exec_pipe[1]);
    return nullptr;
  }
  if (pid == 0) {
    int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0) ::dup2(null_in, STDIN_FILENO);
    redirect(options.out, options.out_file, STDOUT_FILENO);
    redirect(options.err, options.err_file, STDERR_FILENO);
    exec_child(plan, exec_pipe[1]);
  }
  ::setpgid(pid, pid);
  ::close(exec_pipe[1]);
  int exec_err = read_exec_error(exec_pipe[0]);
  if (exec_err != 0) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (error) *error = std::string(std::strerror(exec_err)) + ": " + options.argv[0];
    return nullptr;
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

ChildProcess::~ChildProcess() {
  try_wait();
}

std::optional<int> ChildProcess::try_wait() {
  if (status_) return status_;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_)
    status_ = decode_status(status);
  else if (r < 0 && errno == ECHILD)
    status_ = -1;  // reaped elsewhere
  return status_;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  auto deadline = SteadyClock::now() + limit;
  auto step = milliseconds(1);
  while (!try_wait()) {
    if (SteadyClock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(step);
    if (step < milliseconds(50)) step *= 2;
  }
  return status_;
}

int ChildProcess::wait() {
  if (status_) return *status_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  status_ = r == pid_ ? decode_status(status) : -1;
  return *status_;
}

void ChildProcess::signal_group(int sig) {
  if (try_wait()) return;
  if (::kill(-pid_, sig) != 0) ::kill(pid_, sig);
}

int ChildProcess::terminate(std::chrono::milliseconds grace) {
  signal_group(SIGTERM);
  if (auto s = wait_for(grace)) return *s;
  signal_group(SIGKILL);
  return wait();
}

std::optional<std::string> start_detached(const SpawnOptions& options) {
  if (options.argv.empty()) return "No program given";
  ExecPlan plan(options.argv, options.env, options.unset_env, options.cwd);
  int exec_pipe[2];
  if (::pipe2(exec_pipe, O_CLOEXEC) != 0) return std::string(std::strerror(errno));
  // Fork twice: the middle process exits at once and is reaped here; the program is adopted by
  // init, which reaps it when it ends.
  pid_t mid = ::fork();
  if (mid < 0) {
    ::close(exec_pipe[0]);
    ::close(exec_pipe[1]);
    return std::string(std::strerror(errno));
  }
  if (mid == 0) {
    ::setsid();
    pid_t pid = ::fork();
    if (pid < 0) write_errno_and_exit(exec_pipe[1], errno);
    if (pid > 0) _exit(0);
    int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0) ::dup2(null_in, STDIN_FILENO);
    redirect(options.out, options.out_file, STDOUT_FILENO);
    redirect(options.err, options.err_file, STDERR_FILENO);
    exec_child(plan, exec_pipe[1]);
  }
  ::close(exec_pipe[1]);
  int status;
  while (::waitpid(mid, &status, 0) < 0 && errno == EINTR) {
  }
  int exec_err = read_exec_error(exec_pipe[0]);
  if (exec_err != 0) return std::string(std::strerror(exec_err)) + ": " + options.argv[0];
  return std::nullopt;
}

std::optional<std::filesystem::path> find_executable(const std::string& name) {
  const char* path_env = std::getenv("PATH");
  return search_path(name, path_env ? path_env : kDefaultPath);
}

}  // namespace ostrel
