/*
 * Turns a service's arguments into a ServiceCommandLine, builds its help and version text, and
 * lets the caller stop before starting. The caller parses first, then passes the result and the
 * usage text to answer_without_running, which prints and returns an exit status for help, version
 * and errors, or nullopt when the service should run. Options are read left to right, and the
 * first help, version or mistake ends the reading.
 */
#include "core/command_line.h"

#include <charconv>
#include <cstdio>
#include <string_view>

#ifndef OSTREL_VERSION
// Used when the build does not define a version.
#define OSTREL_VERSION "unknown"
#endif

namespace ostrel {

ServiceCommandLine parse_service_command_line(int argc, const char* const* argv, bool takes_port) {
  ServiceCommandLine line;
  // Marks the line as an error and returns a copy of it, so every failure can leave the loop with
  // return fail(...).
  auto fail = [&line](std::string text) {
    line.action = ServiceCommandLine::Action::error;
    line.error = std::move(text);
    return line;
  };
  // Index 0 is the program name.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Help and version return at once, so arguments after them are never checked, but a mistake
    // before them has already returned an error, as with --bogus --help.
    if (arg == "--help" || arg == "-h") {
      line.action = ServiceCommandLine::Action::help;
      return line;
    }
    if (arg == "--version") {
      line.action = ServiceCommandLine::Action::version;
      return line;
    }
    const bool is_config = arg == "--config";
    const bool is_port = takes_port && arg == "--port";
    if (!is_config && !is_port) return fail("unknown option: " + std::string(arg));
    if (i + 1 >= argc) return fail(std::string(arg) + " needs a value");
    // The next argument is taken as the value whatever it looks like, so --config --port sets the
    // configuration path to "--port".
    const std::string_view value = argv[++i];
    if (is_config) {
      if (value.empty()) return fail("--config needs a file path");
      line.config = std::filesystem::path(value);
      continue;
    }
    int port = 0;
    // from_chars accepts no sign or spaces; a trailing letter leaves end short of the value's end
    // ("80x"), and a number too big for int sets ec.
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
    if (ec != std::errc() || end != value.data() + value.size() || port < 1 || port > 65535) {
      return fail("--port needs a number from 1 to 65535, not " + std::string(value));
    }
    // A repeated --port or --config overwrites the earlier value.
    line.port = port;
  }
  return line;
}

std::string service_usage(const std::string& program, const std::string& what,
                          const std::string& default_config, bool takes_port) {
  std::string text = "Usage: " + program + " [--config PATH]" + (takes_port ? " [--port N]" : "") +
                     "\n" + what + "\n\nOptions (none is needed):\n" +
                     "  --config PATH  the configuration file (default " + default_config + ")\n";
  if (takes_port) text += "  --port N       serve on port N whatever the configuration says\n";
  text += "  --version      print the version and exit\n";
  text += "  --help         print this text and exit\n";
  return text;
}

std::string service_version(const std::string& program) {
  return program + " " + OSTREL_VERSION;
}

std::optional<int> answer_without_running(const ServiceCommandLine& line, const std::string& usage,
                                          const std::string& program) {
  switch (line.action) {
    case ServiceCommandLine::Action::run:
      return std::nullopt;
    case ServiceCommandLine::Action::help:
      std::fputs(usage.c_str(), stdout);
      return 0;
    case ServiceCommandLine::Action::version:
      std::puts(service_version(program).c_str());
      return 0;
    case ServiceCommandLine::Action::error:
      std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program.c_str(), line.error.c_str(),
                   program.c_str());
      // 2 is the status for a usage mistake; the return after the switch is reached only for a
      // value outside the four actions.
      return 2;
  }
  return 2;
}

}  // namespace ostrel
