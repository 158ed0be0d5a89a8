/*
 * Reports the router service's state and runs the start, stop or restart script for the dashboard.
 * router_service_status asks the service manager first and falls back to the process finder when
 * there is none. It takes the last sync time from the tail of the router's log through
 * last_sync_from_log. handle_service_control checks the request, runs the script under a time
 * limit, then attaches a fresh status so the dashboard sees the outcome.
 */
#include "watcher/settings/service_control.h"

#include <fstream>
#include <thread>
#include <vector>

#include "core/encoding.h"
#include "core/log.h"
#include "core/process.h"
#include "core/utf8_text.h"

namespace ostrel {

namespace {

constexpr std::size_t kLogLines = 50;
constexpr const char* kRouterProgramName = "ostrel-service";
// Enough for 50 long log lines; the log itself can grow without bound.
constexpr std::streamoff kLogTailBytes = 256 * 1024;
constexpr std::chrono::seconds kScriptLimit{10};

// Any router on the machine, whoever runs it and for whichever home: the name is cut to 15
// characters, so "ostrel-service-<triple>" shows as "ostrel-service-".
bool any_router_process() {
  ProcessOptions options;
  // -x needs the whole process name to match. In the extended regex, "?" makes the final "-"
  // optional, so both "ostrel-service" and the cut "ostrel-service-" match.
  options.argv = {"pgrep", "-x", "ostrel-service-?"};
  options.timeout = std::chrono::seconds(2);
  return run_process(options).ok();
}

}  // namespace

std::optional<std::string> last_sync_from_log(const std::filesystem::path& log_file) {
  std::ifstream in(log_file, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  // tellg gives -1 when the position cannot be read.
  if (size < 0) return std::nullopt;
  // Only the last 256 KiB are read: for a 1 MiB log, reading starts at 768 KiB.
  std::streamoff start = size > kLogTailBytes ? size - kLogTailBytes : 0;
  in.seekg(start);
  std::string tail(static_cast<std::size_t>(size - start), '\0');
  if (!in.read(tail.data(), static_cast<std::streamsize>(tail.size()))) return std::nullopt;
  std::vector<std::string_view> lines;
  std::string_view rest(tail);
  // The loop stops once the rest is empty, so a trailing newline adds no empty line and "a\nb\n"
  // gives two lines. This keeps the count of 50 honest.
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  std::size_t seen = 0;
  for (auto it = lines.rbegin(); it != lines.rend() && seen < kLogLines; ++it, ++seen) {
    if (it->find("Sync complete") == std::string_view::npos) continue;
    // The text before the first " - " is the time stamp; a line without it is returned whole. It
    // is sanitized because log bytes go into JSON.
    return sanitize_utf8(it->substr(0, it->find(" - ")));
  }
  return std::nullopt;
}

ojson router_service_status(SettingsPlatform& platform) {
  ServiceStatus s = platform.services.status(kRouterServiceLabel);
  ojson status = ojson::object();
  // A failed check gives the short form, without state, controllable or reason.
  if (s.error) {
    log_error("Error checking Ostrel service status: " + *s.error);
    status["running"] = false;
    status["last_sync"] = nullptr;
    status["service_label"] = kRouterServiceLabel;
    status["error"] = *s.error;
    return status;
  }
  // Without a service manager only a router of this user serving this home counts.
  bool running = s.unavailable
                     ? !platform.processes.find_serving(kRouterProgramName, platform.home).empty()
                     : s.running;
  status["running"] = running;
  // The note appears only without a service manager, when nothing serves this home but some router
  // process exists on the machine.
  if (s.unavailable && !running && any_router_process())
    status["note"] = "Router not running for this home";
  auto last_sync = last_sync_from_log(platform.home / "ostrel.log");
  status["last_sync"] = last_sync ? ojson(*last_sync) : ojson(nullptr);
  status["service_label"] = kRouterServiceLabel;
  // The manager's own state text is passed through; without a manager, a state is made from the
  // process search.
  status["state"] = s.unavailable ? (running ? "running" : "not running") : s.state;
  status["controllable"] = !s.unavailable;
  if (s.unavailable) {
    status["reason"] = *s.unavailable +
                       ". The desktop app runs the router as its own process; "
                       "quit and reopen it to restart the router.";
  }
  return status;
}

HandlerResult handle_service_control(const ojson& request, SettingsPlatform& platform) {
  std::string action = json_string(request, "action");
  std::filesystem::path script = platform.service_folder / "scripts" / "manage-service.sh";
  bool success = false;
  bool ran = false;
  std::string message;
  // The script's existence is checked before the action, so an invalid action with no script
  // reports the missing script.
  if (!std::filesystem::is_regular_file(script)) {
    message = "manage-service.sh not found";
  } else if (action != "start" && action != "stop" && action != "restart") {
    message = "Invalid action: " + action;
  } else {
    ProcessOptions options;
    options.argv = {script.string(), action};
    options.cwd = platform.service_folder;
    options.timeout = kScriptLimit;
    ProcessResult r = run_process(options);
    // ran follows whether the process started, so a timed-out run also waits and echoes the
    // action.
    ran = r.started;
    if (r.timed_out) {
      message = "Command timed out";
    } else if (!r.started) {
      message = r.error.empty() ? "manage-service.sh could not be run" : r.error;
      log_error("Error controlling Ostrel service: " + message);
    } else {
      success = r.exit_code == 0;
      // On success stdout is shown. On failure stderr is shown, then stdout, then a made-up line:
      // a silent exit 3 of stop gives "manage-service.sh stop failed (exit status 3)".
      std::string said = trim(sanitize_utf8(success ? r.out : r.err));
      if (said.empty() && !success) said = trim(sanitize_utf8(r.out));
      if (said.empty() && !success)
        said = "manage-service.sh " + action + " failed (exit status " +
               std::to_string(r.exit_code) + ")";
      message = said;
    }
  }
  // The service manager needs a moment before the new state shows.
  if (ran) std::this_thread::sleep_for(std::chrono::seconds(1));
  ojson reply = make_reply("service_control_result");
  reply["service_status"] = router_service_status(platform);
  reply["success"] = success;
  reply["message"] = message;
  if (ran) reply["action"] = action;
  return HandlerResult::of(std::move(reply));
}

}  // namespace ostrel
