/*
 * Tests the plug-in loader against a fresh temporary folder per test. The fixture copies prebuilt
 * test libraries into that folder under chosen names and modes. It then runs load_plugins while
 * capturing standard error, so each test can check both the connector names returned and the
 * refusals that were logged. One test covers name order and the silent skips, one covers the owner
 * and write-bit rules of plugin_permission_problem on file and folder, and one checks that a
 * library loaded through ConnectorRegistry keeps serving its connector after the registry is
 * destroyed.
 */
#include "watcher/connectors/plugin_loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "watcher/connectors/connector_registry.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class PluginFolder : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "plugins-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and returns null on failure; ASSERT ends SetUp so no
    // test runs against an unset folder.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // 0755 has no group or other write bit, which the folder rules require for any file in it to
    // load.
    fs::permissions(dir_, fs::perms(0755));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Copies a built test plug-in into the folder under `as`.
  fs::path add(const std::string& plugin, const std::string& as, fs::perms mode = fs::perms(0644)) {
    fs::path target = dir_ / as;
    // OSTREL_TEST_PLUGIN_DIR is a build-time folder of test plug-in libraries; copy_file fails if
    // `as` already exists, so each name can be added once per test.
    fs::copy_file(fs::path(OSTREL_TEST_PLUGIN_DIR) / (plugin + ".so"), target);
    fs::permissions(target, mode);
    return target;
  }
  std::vector<std::string> load_names(std::string* log = nullptr) {
    // Capturing around the whole load puts every failure line the loader writes into `log`.
    testing::internal::CaptureStderr();
    std::vector<std::string> names;
    // Only the names survive; the LoadedPlugin values are dropped once the loop ends, so the name
    // is read while the library is still held.
    for (auto& p : load_plugins(dir_)) names.push_back(p.connector->name());
    std::string text = testing::internal::GetCapturedStderr();
    if (log) *log = text;
    return names;
  }

  fs::path dir_;
};

TEST_F(PluginFolder, LoadsInNameOrderAndIsolatesEveryBadFile) {
  struct Case {
    const char* plugin;
    const char* file;
    const char* logged;  // nullptr: loads, or skipped without a word
  };
  // Only b_good.so should load: _draft.so is skipped for its leading underscore and a_good.txt for
  // its suffix, both silently, while the last three are real libraries that fail for a reason the
  // loader must log.
  const Case cases[] = {
      {"good", "b_good.so", nullptr},
      {"good", "_draft.so", nullptr},   // skipped by name
      {"good", "a_good.txt", nullptr},  // not a library
      {"old_abi", "c_old.so", "c_old.so: ABI version 2, expected 1"},
      {"throwing", "d_throwing.so", "d_throwing.so: cannot start"},
      {"no_entry", "e_no_entry.so", "e_no_entry.so: no entry point ostrel_connector_plugin"},
  };
  for (const Case& c : cases) add(c.plugin, c.file);
  fs::path junk = dir_ / "f_junk.so";
  { std::ofstream(junk) << "not a library"; }
  fs::permissions(junk, fs::perms(0644));
  // The same good library as b_good.so but group-writable (0664), so it must be refused on
  // permissions rather than loaded a second time.
  fs::path writable = add("good", "g_writable.so", fs::perms(0664));

  std::string log;
  // Exactly one name: refused and broken files add nothing to the result.
  EXPECT_EQ(load_names(&log), std::vector<std::string>{"good"});
  for (const Case& c : cases) {
    if (c.logged) {
      // dir_ / "" gives the folder with a trailing separator, so the expected text is the full
      // file path followed by ": reason".
      EXPECT_NE(
          log.find("ERROR - Failed to load connector from " + (dir_ / "").string() + c.logged),
          std::string::npos)
          << log;
    }
  }
  EXPECT_NE(log.find("Failed to load connector from " + junk.string() + ": "), std::string::npos);
  EXPECT_NE(log.find("Failed to load connector from " + writable.string() +
                     ": refused: is writable by group or others"),
            std::string::npos);
  // Files skipped by name are not logged at all, unlike refused ones.
  EXPECT_EQ(log.find("_draft"), std::string::npos);
}

TEST_F(PluginFolder, PermissionRulesForFileAndFolder) {
  fs::path file = add("good", "good.so");
  // Passing me + 1 as the owner checks the rules for another user without changing who owns any
  // file.
  const unsigned me = ::getuid();
  struct Case {
    fs::perms file_mode, dir_mode;
    unsigned owner;
    const char* problem;  // nullptr: allowed
  };
  // Each case sets both modes before checking, so earlier cases leave no trace; 0600/0700 shows
  // owner-only modes pass, 0664 and 0646 trip the group and the other write bit on the file, and
  // 0775 and 0757 do the same on the folder.
  const Case cases[] = {
      {fs::perms(0644), fs::perms(0755), me, nullptr},
      {fs::perms(0600), fs::perms(0700), me, nullptr},
      {fs::perms(0664), fs::perms(0755), me, "is writable by group or others"},
      {fs::perms(0646), fs::perms(0755), me, "is writable by group or others"},
      {fs::perms(0644), fs::perms(0775), me, "its folder is writable by group or others"},
      {fs::perms(0644), fs::perms(0757), me, "its folder is writable by group or others"},
      {fs::perms(0644), fs::perms(0755), me + 1, "its folder is not owned by the user"},
  };
  for (const Case& c : cases) {
    fs::permissions(file, c.file_mode);
    fs::permissions(dir_, c.dir_mode);
    auto problem = plugin_permission_problem(file, c.owner);
    if (c.problem) {
      EXPECT_EQ(problem.value_or("(allowed)"), c.problem);
    } else {
      EXPECT_FALSE(problem) << *problem;
    }
  }
  // Restore a permitted folder mode so that only the link's type decides the last check.
  fs::permissions(dir_, fs::perms(0755));
  fs::path link = dir_ / "link.so";
  fs::create_symlink(file, link);
  // A symbolic link to an allowed file is still refused: the check looks at the link itself, not
  // its target.
  EXPECT_EQ(plugin_permission_problem(link, me).value_or(""), "is not a regular file");
}

TEST_F(PluginFolder, ExamplePluginRegistersAndKeepsItsLibraryWhileUsed) {
  // OSTREL_EXAMPLE_PLUGIN is a build-time path to the example connector library, copied under a
  // name that passes the .so rule.
  fs::copy_file(OSTREL_EXAMPLE_PLUGIN, dir_ / "echo_connector.so");
  fs::permissions(dir_ / "echo_connector.so", fs::perms(0644));
  auto registry = std::make_unique<ConnectorRegistry>();
  testing::internal::CaptureStderr();
  EXPECT_EQ(registry->load_from_directory(dir_), std::vector<std::string>{"echo"});
  // A missing folder yields no names rather than an error.
  EXPECT_TRUE(registry->load_from_directory(dir_ / "missing").empty());
  // The captured text is thrown away; capturing only keeps load messages out of the test output.
  testing::internal::GetCapturedStderr();

  auto echo = registry->get("echo");
  ASSERT_TRUE(echo);
  // The secret rule is set alongside lines so that to_dict can be checked to leave it out.
  echo->mutable_config().filter_rules = {{"lines", "call the bank\n\nbuy milk"}, {"secret", "s"}};
  ASSERT_TRUE(echo->connect());
  auto items = echo->fetch_and_filter();
  // Two items from three lines of text: the blank line between "call the bank" and "buy milk"
  // produces none.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].title, "buy milk");
  // to_dict's filter_rules keep lines and drop secret.
  EXPECT_EQ(registry->to_dict()[0]["filter_rules"],
            (ojson{{"lines", "call the bank\n\nbuy milk"}}));
  // The library stays loaded while the connector lives, after its registry is gone.
  registry.reset();
  EXPECT_EQ(echo->display_name(), "Echo");
}

}  // namespace
}  // namespace ostrel
