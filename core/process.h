#pragma once
// Child processes: an argument list (never a shell), their own process group, killed as a group on
// time-out, always reaped.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel {

struct ProcessOptions {
  std::vector<std::string> argv;                            // argv[0] is looked up on PATH
  std::optional<std::filesystem::path> cwd;                 // working folder
  std::optional<std::chrono::milliseconds> timeout;         // none: wait as long as it runs
  std::vector<std::pair<std::string, std::string>> env;     // set or replaced in the environment
  std::vector<std::string> unset_env;                       // removed from the environment
  std::optional<std::string> stdin_data;                    // none: standard input is /dev/null
  // Given each piece of output as it arrives (true: standard error); such output is not kept in
  // the result.
  std::function<void(std::string_view piece, bool is_err)> on_output;
  // Asked about every 100 ms while the child runs; false ends its whole group at once.
  std::function<bool()> keep_running;
};

struct ProcessResult {
  bool started = false;    // the program was found and executed
  bool not_found = false;  // no such program
  bool timed_out = false;  // killed (with its group) at the time limit
  bool stopped = false;    // killed (with its group) because keep_running said so
  int exit_code = -1;      // exit status, or -signal number when killed by a signal
  std::string out;         // standard output
  std::string err;         // standard error
  std::string error;       // why it could not be started
  bool ok() const { return started && !timed_out && exit_code == 0; }
};

// Runs a program to its end (or its time limit) and captures both outputs.
ProcessResult run_process(const ProcessOptions& options);

enum class Stdio { inherit, null, append_to_file };

struct SpawnOptions {
  std::vector<std::string> argv;
  std::optional<std::filesystem::path> cwd;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> unset_env;
  Stdio out = Stdio::inherit;
  Stdio err = Stdio::inherit;
  std::filesystem::path out_file;  // with append_to_file
  std::filesystem::path err_file;  // with append_to_file
};

// A started child that the owner waits for. Once reaped it is never signalled again: its process
// id may belong to another program by then.
class ChildProcess {
 public:
  static std::unique_ptr<ChildProcess> start(const SpawnOptions& options, std::string* error);
  ~ChildProcess();  // reaps the child if it has ended; does not stop a running one
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status once the child has ended (reaping it), nullopt while it runs.
  std::optional<int> try_wait();
  // Waits up to `limit` for the end; the status or nullopt.
  std::optional<int> wait_for(std::chrono::milliseconds limit);
  int wait();
  // Sends a signal to the child's process group; does nothing once the child is reaped.
  void signal_group(int sig);
  // SIGTERM to the group, waits up to `grace`, then SIGKILL and waits. Returns the status.
  int terminate(std::chrono::milliseconds grace);

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  std::optional<int> status_;
};

// Starts a program and leaves it running on its own; it never becomes a zombie of ours.
// Returns an error text when it could not be started (for example, not found).
std::optional<std::string> start_detached(const SpawnOptions& options);

// The path of a program found on PATH, as `which` finds it.
std::optional<std::filesystem::path> find_executable(const std::string& name);

}  // namespace ostrel
