/*
 * Tests the XDG autostart backend in a throwaway config folder. Each fixture test builds an entry
 * through make_xdg_autostart, then checks the file on disk and what GLib's desktop-entry parser
 * makes of its Exec line, so the quoting is judged by the reader the desktop uses.
 */
#include "platform/autostart.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class XdgAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern is a mutable string and root_
    // is taken from its result.
    std::string pattern = (fs::temp_directory_path() / "ostrel-autostart-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path make_program(const std::string& name) {
    fs::path path = root_ / "apps" / name;
    fs::create_directories(path.parent_path());
    // Each path handed to set_enabled names a real executable file.
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // Must match where make_xdg_autostart(root_ / "config") puts the entry, because the tests read
  // and check this path directly.
  fs::path entry() const { return root_ / "config" / "autostart" / kAutostartEntryName; }

  // The program the desktop starts for the entry: GLib's reading of its Exec value.
  std::string started_program() const {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry().c_str());
    // These texts can never equal a program path, so a broken entry shows up as a readable
    // EXPECT_EQ mismatch.
    if (!info) return "(not a valid entry)";
    gchar** argv = nullptr;
    std::string program = "(no command line)";
    if (g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), nullptr, &argv, nullptr))
      program = argv[0];
    g_strfreev(argv);
    g_object_unref(info);
    return program;
  }

  fs::path root_;
};

TEST(XdgConfigHome, AnAbsoluteVariableWinsOtherwiseTheHomeFolder) {
  struct Case {
    const char* value;
    const char* expected;
  };
  // An empty or relative value falls back to the home folder; only a value starting with '/'
  // counts.
  for (const Case& c : {Case{"/cfg", "/cfg"}, Case{"relative/cfg", "/home/u/.config"},
                        Case{"", "/home/u/.config"}, Case{nullptr, "/home/u/.config"}}) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(xdg_config_home(c.value, "/home/u"), fs::path(c.expected));
  }
}

TEST_F(XdgAutostartTest, EnableWritesTheEntryAndDisableRemovesIt) {
  auto autostart = make_xdg_autostart(root_ / "config");
  fs::path app = make_program("ostrel");
  EXPECT_FALSE(autostart->enabled());

  ASSERT_EQ(autostart->set_enabled(true, app), std::nullopt);
  EXPECT_TRUE(autostart->enabled());
  EXPECT_EQ(started_program(), app.string());

  // Enabling again replaces the entry; disabling twice is fine.
  ASSERT_EQ(autostart->set_enabled(true, app), std::nullopt);
  // The app path is not looked at when disabling, so an empty one is enough.
  ASSERT_EQ(autostart->set_enabled(false, {}), std::nullopt);
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(autostart->enabled());
  EXPECT_EQ(autostart->set_enabled(false, {}), std::nullopt);
}

// The desktop reads the program back from the Exec key exactly, whatever the path holds.
TEST_F(XdgAutostartTest, ExecNamesTheProgramWhateverItsPathHolds) {
  auto autostart = make_xdg_autostart(root_ / "config");
  // Each name carries a character the Exec escaping must handle (quotes, a backslash, shell
  // expansion characters), or none at all for plain.
  for (const char* name : {"plain", "with space", "quote\"and'apostrophe", "back\\slash",
                           "dollar$HOME", "tick`x`", "semi;amp&"}) {
    SCOPED_TRACE(name);
    fs::path app = make_program(name);
    ASSERT_EQ(autostart->set_enabled(true, app), std::nullopt);
    EXPECT_EQ(started_program(), app.string());
  }
}

TEST_F(XdgAutostartTest, RefusedPathsAndUnwritableFoldersAreErrors) {
  fs::create_directories(root_ / "blocked");
  // A plain file where the autostart folder belongs makes creating that folder fail.
  std::ofstream(root_ / "blocked" / "autostart") << "a file where the folder belongs";
  auto blocked = make_xdg_autostart(root_ / "blocked");
  EXPECT_NE(blocked->set_enabled(true, make_program("ostrel")), std::nullopt);
  EXPECT_FALSE(blocked->enabled());

  auto autostart = make_xdg_autostart(root_ / "config");
  EXPECT_NE(autostart->set_enabled(true, "relative/ostrel"), std::nullopt);
  // A newline would end the Exec line early, so control characters are refused before anything is
  // written.
  EXPECT_NE(autostart->set_enabled(true, root_ / "line\nbreak"), std::nullopt);
  EXPECT_FALSE(autostart->enabled());
}

}  // namespace
}  // namespace ostrel
