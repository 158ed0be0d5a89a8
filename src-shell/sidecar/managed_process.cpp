#include "src-shell/sidecar/managed_process.h"

#include <signal.h>

namespace ostrel::sidecar {

using namespace std::chrono_literals;

namespace {

// A log past this size is moved to "<name>.1" (replacing the one before) when its writer starts.
constexpr std::uintmax_t kLogRotateBytes = 10 * 1024 * 1024;

}  // namespace

bool prepare_log(const std::filesystem::path& log) {
  std::error_code ec;
  std::filesystem::create_directories(log.parent_path(), ec);
  if (ec) return false;
  auto size = std::filesystem::file_size(log, ec);
  if (!ec && size > kLogRotateBytes) {
    std::filesystem::path old = log;
    old += ".1";
    std::filesystem::rename(log, old, ec);
  }
  return true;
}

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
  if (auto log = system_.service_log(name_); log && prepare_log(*log)) {
    options.out = options.err = Stdio::append_to_file;
    options.out_file = options.err_file = *log;
    system_.out("[sidecar] " + name_ + " logs to " + log->string());
  }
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
