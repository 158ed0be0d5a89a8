/*
 * Calls run_page_command directly, with no worker thread, against a manager on the scripted
 * FakeSystem. It covers the status command on an idle system, restart_sidecar with one unknown
 * name and three malformed argument shapes, and an unknown command.
 */
#include "src-shell/page_commands.h"

#include <gtest/gtest.h>

#include "src-shell/sidecar/fake_system_test_support.h"

namespace ostrel {
namespace {

TEST(PageCommands, StatusAndRestartReplies) {
  auto system = std::make_shared<sidecar::testing::FakeSystem>();
  sidecar::SidecarManager manager(system);

  CommandReply status = run_page_command(manager, "get_sidecar_status", ojson::object());
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value.dump(), R"({"ostrel_service_running":false,"varnholt_running":false})");

  struct Case {
    ojson args;
    std::string error;
  };
  const std::string bad_args =
      "invalid args `name` for command `restart_sidecar`: a text value is required";
  // All three malformed shapes get the same argument message. A well-formed but unknown name
  // reaches the manager and gets the manager's own message.
  const Case cases[] = {
      {ojson{{"name", "foo"}}, "Unknown service: foo"},
      {ojson::object(), bad_args},
      {ojson{{"name", 3}}, bad_args},
      {ojson(nullptr), bad_args},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    CommandReply reply = run_page_command(manager, "restart_sidecar", c.args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, c.error);
  }
  EXPECT_TRUE(system->outs.empty());  // nothing was stopped or started
  EXPECT_FALSE(run_page_command(manager, "rm_rf", ojson::object()).ok);
}

}  // namespace
}  // namespace ostrel
