#pragma once
// One supervised child process: the slot a service's child lives in.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/process.h"
#include "src-shell/sidecar/system.h"

namespace ostrel::sidecar {

using EnvVars = std::vector<std::pair<std::string, std::string>>;

// Ready to append to: its folder made, one past 10 MiB moved to "<name>.1". False when it cannot
// be used.
bool prepare_log(const std::filesystem::path& log);

class ManagedProcess {
 public:
  ManagedProcess(std::string name, SidecarSystem& system)
      : name_(std::move(name)), system_(system) {}

  const std::string& name() const { return name_; }
  // False without a child, and once the child has exited (it is reaped, the handle kept).
  bool is_running();
  // Starts `program` with no arguments unless a child is already running. `cwd` unset: the
  // application's own working folder. Outputs are appended to the system's log file for this
  // service (rotated by size at each start), else go to the null device.
  MaybeError start(const std::filesystem::path& program,
                   const std::optional<std::filesystem::path>& cwd, const EnvVars& env);
  // SIGTERM, up to 5 seconds of grace, then SIGKILL; the slot is empty afterwards.
  void stop();
  std::optional<pid_t> pid() const;

 private:
  std::string name_;
  SidecarSystem& system_;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace ostrel::sidecar
