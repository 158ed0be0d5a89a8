// Services as per-user launch agents in the graphical domain "gui/<uid>".
#include <unistd.h>

#include <sstream>

#include "core/paths.h"
#include "core/process.h"
#include "platform/service_manager.h"
#include "platform/service_manager_util.h"

namespace ostrel {

namespace {

// The user's graphical launchd domain, built from the real uid.
std::string domain() {
  return "gui/" + std::to_string(::getuid());
}

// Puts the tool name first so that it is looked up on PATH.
ProcessResult launchctl(std::vector<std::string> args, std::chrono::milliseconds limit) {
  std::vector<std::string> argv = {"launchctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_with_limit(std::move(argv), limit);
}

// False for "" and for "-", which is the PID column of a loaded agent with no process.
bool all_digits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

class LaunchctlServiceManager : public ServiceManager {
 public:
  // `launchctl list` prints "PID Status Label" lines; a loaded agent whose process is gone shows
  // "-" as its PID, so the label alone does not mean running.
  ServiceStatus status(const std::string& label) override {
    ServiceStatus s;
    // Scans the full list for an exact label match, because `launchctl list <label>` only shows
    // that the agent is loaded.
    ProcessResult r = launchctl({"list"}, kQuestionLimit);
    if (r.timed_out) {
      s.error = "Command timed out";
      return s;
    }
    if (!r.ok()) {
      s.error = "launchctl list: " + describe_failure(r);
      return s;
    }
    // Stays as the state when no line names the label.
    s.state = "not loaded";
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string pid, last_status, name;
      // The header line parses but never matches a label; the exact comparison keeps
      // "label.helper" from matching.
      if (!(fields >> pid >> last_status >> name) || name != label) continue;
      s.running = all_digits(pid);
      s.state = s.running ? "running" : "loaded";
      break;
    }
    return s;
  }

  bool is_loaded(const std::string& label) override {
    return launchctl({"list", label}, kQuestionLimit).ok();
  }

  ServiceActionResult start(const std::string& label) override {
    // An agent that is not loaded must be bootstrapped from its property list, because kickstart
    // only acts on a loaded one.
    if (!is_loaded(label)) {
      std::string plist = (home_dir() / "Library" / "LaunchAgents" / (label + ".plist")).string();
      return act({"bootstrap", domain(), plist}, "Started " + label);
    }
    return act({"kickstart", domain() + "/" + label}, "Started " + label);
  }

  ServiceActionResult stop(const std::string& label) override {
    return act({"bootout", domain() + "/" + label}, "Stopped " + label);
  }

  ServiceActionResult restart(const std::string& label) override {
    if (!is_loaded(label)) return start(label);
    // The -k flag kills the running process before starting it again.
    return act({"kickstart", "-k", domain() + "/" + label}, "Restarted " + label);
  }

 private:
  // Uses the longer action limit and names the launchctl subcommand (args[0]) in failure messages.
  ServiceActionResult act(const std::vector<std::string>& args, const std::string& done) {
    ProcessResult r = launchctl(args, kActionLimit);
    if (r.ok()) return {true, done};
    if (r.timed_out) return {false, "launchctl " + args[0] + " timed out"};
    return {false, "launchctl " + args[0] + ": " + describe_failure(r)};
  }
};

}  // namespace

std::unique_ptr<ServiceManager> make_launchctl_service_manager() {
  return std::make_unique<LaunchctlServiceManager>();
}

}  // namespace ostrel
