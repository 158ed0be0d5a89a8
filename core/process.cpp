/*
 * Starts programs in their own process groups: run_process runs one to its end while feeding input
 * and collecting output, ChildProcess keeps a handle to a running one, and start_detached leaves
 * one to init. Each path first builds an ExecPlan from the parent's environment with the requested
 * changes, then forks; the child only redirects descriptors, resets signals and calls execve. A
 * close-on-exec pipe tells the parent how exec went: it closes empty on success and carries the
 * child's errno on failure. Descriptors are held by Fd, so every early return closes them.
 */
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
#include <utility>

#include "core/system_calls.h"

extern char** environ;

namespace ostrel {

namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// stat follows links; only a regular file the real user may execute counts, so an executable
// folder does not.
bool is_usable_program(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> search_path(const std::string& name, const std::string& path) {
  if (name.empty()) return std::nullopt;
  // A name with a slash is used as a path, relative to the current folder, and not searched for.
  if (name.find('/') != std::string::npos) {
    if (is_usable_program(name)) return std::filesystem::path(name);
    return std::nullopt;
  }
  size_t start = 0;
  // "<=" lets a trailing ':' give one last empty entry, and an empty entry means the current
  // folder: "/bin:" tries /bin, then ".".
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

// Used when the child's environment has no PATH, and by find_executable when this process has
// none.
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
    // Drops every entry named in unset or set, then appends the set entries, so a key in both
    // lists ends up with its set value.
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
      // The last PATH entry wins; the program is looked up on the child's PATH, not the parent's.
      if (e.rfind("PATH=", 0) == 0) path = e.substr(5);
    }
    if (!args.empty()) {
      if (auto found = search_path(args[0], path)) program = found->string();
    }
    // argv and envp point into args and env, so the plan must stay in place and unchanged until
    // exec.
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    if (dir) cwd = dir->string();
  }
};

// An exit gives its code, a signal its negated number (SIGKILL gives -9), anything else -1.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

// Only write and _exit, both async-signal-safe; 127 is the child's exit code on any failure.
void write_errno_and_exit(int fd, int err) {
  ssize_t ignored = ::write(fd, &err, sizeof err);
  (void)ignored;
  _exit(127);
}

// In the child: own process group, default signals, then exec. Reports errno through err_fd.
[[noreturn]] void exec_child(const ExecPlan& plan, int err_fd) {
  ::setpgid(0, 0);
  // execve keeps the signal mask, so the parent's blocked signals are cleared here.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Ignored signals would stay ignored across exec, so each is reset to its default action.
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGCHLD})
    ::signal(sig, SIG_DFL);
  // The folder is changed before the program check, so a bad folder is reported even when the
  // program is missing too.
  if (!plan.cwd.empty() && ::chdir(plan.cwd.c_str()) != 0) write_errno_and_exit(err_fd, errno);
  if (plan.program.empty()) write_errno_and_exit(err_fd, ENOENT);
  ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
  // Reached only when execve failed.
  write_errno_and_exit(err_fd, errno);
  _exit(127);
}

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

// The pipes between run_process and its child; whatever was opened is closed on every path.
struct ChildPipes {
  Pipe out, err;
  Pipe exec;   // the child's exec error, if any
  Pipe in;     // only when there is input to feed
  Fd null_in;  // standard input otherwise
};

bool open_pipe(Pipe& pipe) {
  int fds[2];
  // read_exec_error depends on the write end closing at exec, so this pipe must be close-on-exec.
  if (pipe_cloexec(fds) != 0) return false;
  pipe.read = Fd(fds[0]);
  pipe.write = Fd(fds[1]);
  return true;
}

// Reads the exec error pipe: 0 when exec succeeded, else the child's errno.
int read_exec_error(Fd& fd) {
  int err = 0;
  ssize_t n;
  do {
    n = ::read(fd.get(), &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  fd.reset();
  // An empty or short read, as when the write end closed at a successful exec, counts as success.
  return n == sizeof err ? err : 0;
}

// dup2 in the child clears close-on-exec on the copy, so only the original is closed at exec.
int open_null(int flags) {
  return ::open("/dev/null", flags | O_CLOEXEC);
}

// ENOTDIR covers a path through something that is not a folder, e.g. "file/prog".
bool is_not_found(int err) {
  return err == ENOENT || err == ENOTDIR;
}

// Runs in the child after fork; a file that cannot be opened leaves the inherited descriptor in
// place. Files are appended to, never truncated.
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

namespace {

// Returns the error text of the first pipe that failed; pipes already opened close when pipes is
// destroyed.
std::optional<std::string> open_child_pipes(bool with_input, ChildPipes& pipes) {
  if (!open_pipe(pipes.out) || !open_pipe(pipes.err) || !open_pipe(pipes.exec) ||
      (with_input && !open_pipe(pipes.in))) {
    return std::string(std::strerror(errno));
  }
  if (!with_input) pipes.null_in = Fd(open_null(O_RDONLY));
  return std::nullopt;
}

// Forks and execs the child on the pipes, then closes the child's ends here. The process id, or -1
// with errno.
pid_t spawn_child(const ExecPlan& plan, ChildPipes& pipes) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  // The child's standard input is the input pipe when there is input, else /dev/null.
  if (pid == 0) {
    ::dup2(pipes.in.read.open() ? pipes.in.read.get() : pipes.null_in.get(), STDIN_FILENO);
    ::dup2(pipes.out.write.get(), STDOUT_FILENO);
    ::dup2(pipes.err.write.get(), STDERR_FILENO);
    exec_child(plan, pipes.exec.write.get());
  }
  ::setpgid(pid, pid);  // also from the parent, so the group exists before we may signal it
  // Dropping the parent's write ends is what lets reads see end of file once the child and its
  // descendants close theirs.
  pipes.out.write.reset();
  pipes.err.write.reset();
  pipes.exec.write.reset();
  pipes.null_in.reset();
  pipes.in.read.reset();
  return pid;
}

// Retries only on EINTR; any other failure leaves status as it was.
void wait_blocking(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The time limit of one run; none waits as long as the child runs.
struct Deadline {
  std::optional<SteadyClock::time_point> at;
  explicit Deadline(const std::optional<milliseconds>& limit) {
    if (limit) at = SteadyClock::now() + *limit;
  }
  // -1 makes poll wait forever; otherwise the time left, 0 once passed, capped at 1,000,000 ms to
  // fit an int.
  int poll_wait_ms() const {
    if (!at) return -1;
    auto left = std::chrono::duration_cast<milliseconds>(*at - SteadyClock::now()).count();
    return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000000));
  }
};

// Writes what the pipe takes now; a child that closes its input must not kill us with SIGPIPE.
ssize_t write_without_sigpipe(int fd, std::string_view data) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  // Blocked on this thread only, so a write to a closed reader fails with EPIPE instead of
  // signalling.
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t w = ::write(fd, data.data(), data.size());
  // Saved because sigtimedwait sets errno (EAGAIN) when nothing is pending.
  int e = errno;
  timespec zero{0, 0};
  while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = e;
  return w;
}

// Feeds the input and drains both outputs together so no pipe fills up and blocks the child, until
// both outputs close. At the time limit the group is killed. True when it was killed.
constexpr int kStopCheckMs = 100;

// Asks the caller's keep_running; on false the group is killed and the result marked.
bool stop_requested(pid_t pid, const ProcessOptions& options, ProcessResult& result) {
  // Without a callback, or while it returns true, nothing happens; the kill goes to the whole
  // group through the negated pid.
  if (!options.keep_running || options.keep_running()) return false;
  ::kill(-pid, SIGKILL);
  result.stopped = true;
  return true;
}

bool pump_child(pid_t pid, ChildPipes& pipes, std::string_view input, const Deadline& deadline,
                const ProcessOptions& options, ProcessResult& result) {
  size_t in_off = 0;
  Fd& in = pipes.in.write;
  // Nonblocking, so a write takes only what fits; empty input closes the pipe at once and the
  // child sees end of file.
  if (in.open()) {
    ::fcntl(in.get(), F_SETFL, O_NONBLOCK);
    if (input.empty()) in.reset();
  }
  Fd& out = pipes.out.read;
  Fd& err = pipes.err.read;
  bool killed = false;
  while (out.open() || err.open()) {
    pollfd p[3];
    int n = 0;
    if (out.open()) p[n++] = {out.get(), POLLIN, 0};
    if (err.open()) p[n++] = {err.get(), POLLIN, 0};
    if (in.open()) p[n++] = {in.get(), POLLOUT, 0};
    // Once killed, a grandchild outside the group may still hold the pipes.
    int wait_ms = killed ? 2000 : deadline.poll_wait_ms();
    // With a keep_running callback, poll wakes at least every 100 ms to ask it again.
    if (!killed && options.keep_running && (wait_ms < 0 || wait_ms > kStopCheckMs))
      wait_ms = kStopCheckMs;
    int r = ::poll(p, n, wait_ms);
    // An interrupted poll is retried without the stop or time checks.
    if (r < 0 && errno == EINTR) continue;
    if (!killed && stop_requested(pid, options, result)) {
      killed = true;
      continue;
    }
    // A timeout that is not the deadline's: e.g. 300 ms left, poll waited 100 ms for the stop
    // check, so loop again.
    if (r == 0 && !killed && deadline.poll_wait_ms() != 0) continue;  // only a stop check
    // At the deadline the group is killed and draining goes on; after that, one silent 2 s wait
    // ends the loop even with pipes still open.
    if (r == 0) {
      if (killed) break;
      ::kill(-pid, SIGKILL);
      killed = true;
      result.timed_out = true;
      continue;
    }
    for (int i = 0; i < n; ++i) {
      if (!p[i].revents) continue;
      // On a hard error such as EPIPE, or once all input is written, the pipe is closed so the
      // child sees end of file.
      if (p[i].fd == in.get()) {
        ssize_t w = write_without_sigpipe(in.get(), input.substr(in_off));
        if (w > 0) in_off += static_cast<size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || in_off >= input.size()) in.reset();
        continue;
      }
      // Any other ready descriptor is an output; a hang-up lands here too and reads 0, which
      // closes it.
      Fd& from = p[i].fd == out.get() ? out : err;
      char buf[65536];
      ssize_t got = ::read(from.get(), buf, sizeof buf);
      // With an on_output callback the bytes go there, flagged true for standard error, and are
      // not kept in the result.
      if (got > 0 && options.on_output) {
        options.on_output(std::string_view(buf, static_cast<size_t>(got)), &from == &err);
      } else if (got > 0) {
        (&from == &out ? result.out : result.err).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        from.reset();
      }
    }
  }
  return killed;
}

// Waits for the child's status. The child may close its outputs and go on running: the time limit
// still holds.
void reap_child(pid_t pid, bool killed, const Deadline& deadline, const ProcessOptions& options,
                ProcessResult& result) {
  int status = 0;
  // After a kill the group is signalled again and the child is waited for without a limit.
  if (killed) {
    ::kill(-pid, SIGKILL);
  } else if (deadline.at || options.keep_running) {
    // Sleeps grow 1, 2, 4, 8, 16, 32 ms, then stay at 32, since doubling stops once the step
    // reaches 20.
    auto step = milliseconds(1);
    while (true) {
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid || (w < 0 && errno != EINTR)) break;
      if (deadline.at && SteadyClock::now() >= *deadline.at) {
        ::kill(-pid, SIGKILL);
        result.timed_out = true;
        break;
      }
      if (stop_requested(pid, options, result)) break;
      std::this_thread::sleep_for(step);
      if (step < milliseconds(20)) step *= 2;
    }
    // A time-out or stop kill falls through to the blocking wait, which reaps the killed child.
    if (!result.timed_out && !result.stopped) {
      result.exit_code = decode_status(status);
      return;
    }
  }
  wait_blocking(pid, status);
  result.exit_code = decode_status(status);
}

}  // namespace

// An empty argv, a failed pipe or fork, or a failed exec returns with error set and started false;
// started true means exit_code, timed_out and stopped describe how the program ended.
ProcessResult run_process(const ProcessOptions& options) {
  ProcessResult result;
  if (options.argv.empty()) {
    result.error = "No program given";
    return result;
  }
  ExecPlan plan(options.argv, options.env, options.unset_env, options.cwd);
  ChildPipes pipes;
  if (auto error = open_child_pipes(options.stdin_data.has_value(), pipes)) {
    result.error = *error;
    return result;
  }
  pid_t pid = spawn_child(plan, pipes);
  if (pid < 0) {
    result.error = std::strerror(errno);
    return result;
  }
  // Blocks until exec succeeds or fails, before any input is written.
  int exec_err = read_exec_error(pipes.exec.read);
  if (exec_err != 0) {
    int status;
    // The failed child exits with 127 and is reaped here so it does not linger.
    wait_blocking(pid, status);
    result.not_found = is_not_found(exec_err);
    result.error = std::string(std::strerror(exec_err)) + ": " + options.argv[0];
    return result;
  }
  result.started = true;
  Deadline deadline(options.timeout);
  // Without stdin_data there is no input pipe, and input stays empty.
  std::string_view input = options.stdin_data ? std::string_view(*options.stdin_data) : "";
  bool killed = pump_child(pid, pipes, input, deadline, options, result);
  reap_child(pid, killed, deadline, options, result);
  return result;
}

// Standard input is /dev/null and each output is inherited, /dev/null or appended to a file; the
// caller waits on or signals the child through the returned handle.
std::unique_ptr<ChildProcess> ChildProcess::start(const SpawnOptions& options, std::string* error) {
  if (options.argv.empty()) {
    if (error) *error = "No program given";
    return nullptr;
  }
  ExecPlan plan(options.argv, options.env, options.unset_env, options.cwd);
  Pipe exec_pipe;
  if (!open_pipe(exec_pipe)) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    if (error) *error = std::strerror(errno);
    return nullptr;
  }
  if (pid == 0) {
    int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0) ::dup2(null_in, STDIN_FILENO);
    redirect(options.out, options.out_file, STDOUT_FILENO);
    redirect(options.err, options.err_file, STDERR_FILENO);
    exec_child(plan, exec_pipe.write.get());
  }
  ::setpgid(pid, pid);
  exec_pipe.write.reset();
  // A successful return means exec has already succeeded.
  int exec_err = read_exec_error(exec_pipe.read);
  if (exec_err != 0) {
    int status;
    wait_blocking(pid, status);
    if (error) *error = std::string(std::strerror(exec_err)) + ": " + options.argv[0];
    return nullptr;
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

// Only polls: a child still running when the handle is destroyed is neither killed nor waited for.
ChildProcess::~ChildProcess() {
  try_wait();
}

// The first known status is cached and returned from then on; ECHILD records -1. Nothing is
// returned while the child runs.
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

// Checks with sleeps of 1, 2, 4 … 64 ms, doubling while under 50, so it may return up to one sleep
// after limit.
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
  // A failure other than EINTR records -1.
  status_ = r == pid_ ? decode_status(status) : -1;
  return *status_;
}

void ChildProcess::signal_group(int sig) {
  if (try_wait()) return;
  // If the group cannot be signalled, the single process is tried instead.
  if (::kill(-pid_, sig) != 0) ::kill(pid_, sig);
}

// SIGTERM to the group first, SIGKILL if it has not ended within grace; returns the decoded
// status.
int ChildProcess::terminate(std::chrono::milliseconds grace) {
  signal_group(SIGTERM);
  if (auto s = wait_for(grace)) return *s;
  signal_group(SIGKILL);
  return wait();
}

// Returns an error text, or nothing once exec has succeeded.
std::optional<std::string> start_detached(const SpawnOptions& options) {
  if (options.argv.empty()) return "No program given";
  ExecPlan plan(options.argv, options.env, options.unset_env, options.cwd);
  Pipe exec_pipe;
  if (!open_pipe(exec_pipe)) return std::string(std::strerror(errno));
  // Fork twice: the middle process exits at once and is reaped here; the program is adopted by
  // init, which reaps it when it ends.
  pid_t mid = ::fork();
  if (mid < 0) return std::string(std::strerror(errno));
  if (mid == 0) {
    ::setsid();
    pid_t pid = ::fork();
    // A failed second fork is reported through the exec pipe like an exec error.
    if (pid < 0) write_errno_and_exit(exec_pipe.write.get(), errno);
    if (pid > 0) _exit(0);
    int null_in = ::open("/dev/null", O_RDONLY);
    if (null_in >= 0) ::dup2(null_in, STDIN_FILENO);
    redirect(options.out, options.out_file, STDOUT_FILENO);
    redirect(options.err, options.err_file, STDERR_FILENO);
    exec_child(plan, exec_pipe.write.get());
  }
  exec_pipe.write.reset();
  int status;
  // The middle process is reaped first; the read then waits until the grandchild's exec closes its
  // copy of the write end.
  wait_blocking(mid, status);
  int exec_err = read_exec_error(exec_pipe.read);
  if (exec_err != 0) return std::string(std::strerror(exec_err)) + ": " + options.argv[0];
  return std::nullopt;
}

// Uses this process's PATH, whereas ExecPlan searches the child's.
std::optional<std::filesystem::path> find_executable(const std::string& name) {
  const char* path_env = std::getenv("PATH");
  return search_path(name, path_env ? path_env : kDefaultPath);
}

}  // namespace ostrel
