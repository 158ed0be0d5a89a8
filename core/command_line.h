#pragma once
// The command line of the two services: nothing is needed, and every option only overrides where a
// setting comes from, for running a second copy or trying a configuration.
//
//   --help          usage, then exit 0 without starting
//   --version       the version, then exit 0
//   --config PATH   read (and save) this configuration file instead of the one in the home folder
//   --port N        serve on this port whatever the file says (the watcher only)
#include <filesystem>
#include <optional>
#include <string>

namespace ostrel {

struct ServiceCommandLine {
  enum class Action { run, help, version, error };
  Action action = Action::run;
  std::optional<std::filesystem::path> config;
  std::optional<int> port;
  std::string error;  // for Action::error: what was wrong, for standard error
};

// `takes_port`: whether --port is an option of this program.
ServiceCommandLine parse_service_command_line(int argc, const char* const* argv, bool takes_port);

// The --help text of a program.
std::string service_usage(const std::string& program, const std::string& what,
                          const std::string& default_config, bool takes_port);

// "<program> <version>".
std::string service_version(const std::string& program);

// Runs --help, --version and errors: prints and gives the exit status; nullopt to go on running.
std::optional<int> answer_without_running(const ServiceCommandLine& line, const std::string& usage,
                                          const std::string& program);

}  // namespace ostrel
