#pragma once
// Everything the supervisor asks of the machine: time, external commands, the port probe, the
// home folder and its two output streams. Tests give it a fake so that the 5, 15 and 30 second
// paths run without waiting.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::sidecar {

using MaybeError = std::optional<std::string>;  // nullopt: success

class SidecarSystem {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~SidecarSystem() = default;

  virtual Clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
  // Runs a command to its end with its outputs discarded: the exit status, -1 when it could not
  // be run.
  virtual int run(const std::vector<std::string>& argv) = 0;
  // True when 127.0.0.1:port accepts a TCP connection within 500 milliseconds.
  virtual bool port_open(int port) = 0;
  // The user's home folder, "/" when it cannot be determined.
  virtual std::filesystem::path home() = 0;
  virtual unsigned user_id() = 0;
  // One progress line to standard output, one failure line to standard error.
  virtual void out(const std::string& line) = 0;
  virtual void err(const std::string& line) = 0;
  // The file a child service's output is appended to; none (the default): the output is discarded.
  virtual std::optional<std::filesystem::path> service_log(const std::string& /*name*/) {
    return std::nullopt;
  }
  // Whether `program` runs for this user with this home: another user's copy, or one started for
  // another home, does not serve this one.
  virtual bool serving_this_home(const std::string& program) = 0;
};

std::shared_ptr<SidecarSystem> make_real_system();

}  // namespace ostrel::sidecar
