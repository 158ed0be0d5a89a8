/*
 * Checks the service command-line parser through a helper that puts a program name in front of the
 * given arguments: a normal run with both options, which action wins when several appear, and the
 * exact error text for each kind of mistake.
 */
#include "core/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrel {
namespace {

using Action = ServiceCommandLine::Action;

ServiceCommandLine parse(std::vector<const char*> args, bool takes_port = true) {
  args.insert(args.begin(), "prog");
  // The vector holds no terminating null pointer; the parser reads only argc entries, so none is
  // needed.
  return parse_service_command_line(static_cast<int>(args.size()), args.data(), takes_port);
}

TEST(CommandLine, OptionsOverrideAndMistakesAreNamed) {
  EXPECT_EQ(parse({}).action, Action::run);
  ServiceCommandLine line = parse({"--config", "/tmp/c.json", "--port", "9001"});
  EXPECT_EQ(line.action, Action::run);
  EXPECT_EQ(line.config, std::filesystem::path("/tmp/c.json"));
  EXPECT_EQ(line.port, 9001);
  // Help wins over whatever else is there, so it never starts anything.
  EXPECT_EQ(parse({"--port", "9001", "--help"}).action, Action::help);
  EXPECT_EQ(parse({"--bogus", "--help"}).action, Action::error);
  EXPECT_EQ(parse({"--version"}).action, Action::version);

  struct Case {
    std::vector<const char*> args;
    bool takes_port;
    const char* error;
  } cases[] = {
      {{"--port"}, true, "--port needs a value"},
      {{"--port", "80x"}, true, "--port needs a number from 1 to 65535, not 80x"},
      {{"--port", "0"}, true, "--port needs a number from 1 to 65535, not 0"},
      {{"--port", "70000"}, true, "--port needs a number from 1 to 65535, not 70000"},
      {{"--port", "9001"}, false, "unknown option: --port"},
      {{"--config", ""}, true, "--config needs a file path"},
      {{"serve"}, true, "unknown option: serve"},
  };
  for (const Case& c : cases) {
    // Labels each failure with the expected message, so a failing case can be told apart from the
    // others.
    SCOPED_TRACE(c.error);
    line = parse(c.args, c.takes_port);
    EXPECT_EQ(line.action, Action::error);
    EXPECT_EQ(line.error, c.error);
  }
}

}  // namespace
}  // namespace ostrel
