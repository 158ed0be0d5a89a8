// Services as systemd user units. `is-active` decides "running": a unit can be loaded and dead, so
// its name in a list proves nothing.
#include <set>
#include <string_view>

#include "core/process.h"
#include "platform/service_manager.h"
#include "platform/service_manager_util.h"

namespace ostrel {

namespace {

// Every word `systemctl is-active` prints for a unit it could ask about. Anything else (nothing at
// all, or a bus error on standard error) means the user manager could not be reached.
const std::set<std::string, std::less<>> kUnitStates = {"active",      "reloading",  "inactive",
                                                        "failed",      "activating", "deactivating",
                                                        "maintenance", "refreshing", "unknown"};

std::string unit_of(const std::string& label) {
  return label + ".service";
}

ProcessResult systemctl(std::vector<std::string> args, std::chrono::milliseconds limit) {
  std::vector<std::string> argv = {"systemctl", "--user"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_with_limit(std::move(argv), limit);
}

// Why a failed systemctl call could not reach a manager, or nullopt when it did reach one.
std::optional<std::string> unreachable(const ProcessResult& r) {
  if (r.not_found || !r.started) return "No user service manager here: systemctl not found";
  std::string err = first_line(r.err);
  if (err.find("Failed to connect to bus") != std::string::npos ||
      err.find("Failed to connect to user scope bus") != std::string::npos ||
      err.find("not been booted with systemd") != std::string::npos)
    return "No user service manager runs here (systemctl --user: " + err + ")";
  return std::nullopt;
}

class SystemdUserServiceManager : public ServiceManager {
 public:
  ServiceStatus status(const std::string& label) override {
    ServiceStatus s;
    ProcessResult r = systemctl({"is-active", unit_of(label)}, kQuestionLimit);
    if (r.timed_out) {
      s.error = "systemctl --user is-active timed out";
      return s;
    }
    std::string word = first_line(r.out);
    if (kUnitStates.count(word)) {
      s.state = word;
      s.running = word == "active" || word == "reloading";
      return s;
    }
    if (auto why = unreachable(r)) {
      s.unavailable = *why;
      return s;
    }
    s.error = "systemctl --user is-active: " + describe_failure(r);
    return s;
  }

  bool is_loaded(const std::string& label) override {
    ProcessResult r =
        systemctl({"show", "--property=LoadState", "--value", unit_of(label)}, kQuestionLimit);
    return r.ok() && first_line(r.out) == "loaded";
  }

  ServiceActionResult start(const std::string& label) override { return act("start", label); }
  ServiceActionResult stop(const std::string& label) override { return act("stop", label); }
  ServiceActionResult restart(const std::string& label) override { return act("restart", label); }

 private:
  ServiceActionResult act(const std::string& verb, const std::string& label) {
    ProcessResult r = systemctl({verb, unit_of(label)}, kActionLimit);
    if (r.ok()) return {true, past_tense(verb) + " " + unit_of(label)};
    if (r.timed_out) return {false, "systemctl --user " + verb + " timed out"};
    if (auto why = unreachable(r)) return {false, *why};
    return {false, "systemctl --user " + verb + " " + unit_of(label) + ": " + describe_failure(r)};
  }
};

}  // namespace

std::unique_ptr<ServiceManager> make_systemd_user_service_manager() {
  return std::make_unique<SystemdUserServiceManager>();
}

}  // namespace ostrel
