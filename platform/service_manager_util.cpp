/*
 * Shared helpers for the service-manager backends: running a tool with a time limit, and reducing
 * its captured output to one-line text for states and messages.
 */
#include "platform/service_manager_util.h"

namespace ostrel {

namespace {

std::string trim(const std::string& s) {
  const char* blanks = " \t\r\n";
  auto b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return "";
  // Trims both ends; input made only of blanks gives "".
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

}  // namespace

ProcessResult run_with_limit(std::vector<std::string> argv, std::chrono::milliseconds limit) {
  ProcessOptions options;
  options.argv = std::move(argv);
  options.timeout = limit;
  return run_process(options);
}

std::string first_line(const std::string& text) {
  std::string t = trim(text);
  // Trims first so that leading blank lines are skipped. For example, "\n active\nx" gives
  // "active".
  return trim(t.substr(0, t.find('\n')));
}

std::string describe_failure(const ProcessResult& r) {
  // A process that never started has no output, so the text comes from run_process's error
  // instead.
  if (!r.started) return r.error.empty() ? "could not be run" : r.error;
  std::string err = first_line(r.err);
  if (!err.empty()) return err;
  std::string out = first_line(r.out);
  if (!out.empty()) return out;
  // The last resort, used when the tool printed nothing on either stream.
  return "exit status " + std::to_string(r.exit_code);
}

std::string past_tense(const std::string& verb) {
  if (verb == "stop") return "Stopped";
  if (verb.empty()) return verb;
  std::string done = verb + "ed";
  // Capitalises by ASCII offset, so "restart" becomes "Restarted".
  done[0] = static_cast<char>(done[0] - 'a' + 'A');
  return done;
}

}  // namespace ostrel
