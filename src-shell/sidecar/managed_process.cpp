#include "src-shell/sidecar/managed_process.h"

#include <signal.h>

namespace ostrel::sidecar {

using namespace std::chrono_literals;

bool ManagedProcess::is_running() {
  return child_ && !child_->try_wait();
}

std::optional<pid_t> ManagedProcess::pid() const {
  if (!child_) return std::nullopt;
  return child_->pid();
}

MaybeError ManagedProcess::start(const std::filesystem::path& program,
                                 const std::optional<std::filesystem::path>& cwd,
                                 const EnvVars& env) {
  if (is_running()) return std::nullopt;
  system_.out("[sidecar] Starting " + name_ + " from " + program.string());
  SpawnOptions options;
  options.argv = {program.string()};
  options.cwd = cwd;
  options.env = env;
  options.out = Stdio::null;
  options.err = Stdio::null;
  std::string error;
  auto child = ChildProcess::start(options, &error);
  if (!child) return "Failed to start " + name_ + ": " + error;
  // The old handle is dropped: its process has ended (or there was none); it is only reaped.
  child_ = std::move(child);
  system_.out("[sidecar] " + name_ + " started (pid: " + std::to_string(child_->pid()) + ")");
  return std::nullopt;
}

void ManagedProcess::stop() {
  if (!child_) return;
  system_.out("[sidecar] Stopping " + name_ + " (pid: " + std::to_string(child_->pid()) + ")");
  // signal_group does nothing once the child is reaped, so a recycled pid is never hit.
  child_->signal_group(SIGTERM);
  auto since = system_.now();
  while (true) {
    if (child_->try_wait()) {
      system_.out("[sidecar] " + name_ + " stopped gracefully");
      break;
    }
    if (system_.now() - since > 5s) {
      system_.out("[sidecar] " + name_ + " didn't stop, killing");
      child_->signal_group(SIGKILL);
      child_->wait();
      break;
    }
    system_.sleep_for(100ms);
  }
  child_.reset();
}

}  // namespace ostrel::sidecar
