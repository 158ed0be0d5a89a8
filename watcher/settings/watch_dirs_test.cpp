/*
 * Tests the Settings page's folder choice and its listing against a home folder built fresh for
 * each test. The home holds real folders, a symlink to one of them and a plain file, so every
 * check that touches the disk meets each kind of path. Each table case sends a requested list
 * against the same stored list. An empty expected list means the request must be refused with an
 * error containing the given fragment.
 */
#include "watcher/settings/watch_dirs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class WatchDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test runs from sharing one home, and remove_all clears what an
    // aborted earlier run left there.
    home_ = fs::temp_directory_path() / ("watch-dirs-test-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    for (const char* d : {"Dropbox", "Code/inner", "Other"}) fs::create_directories(home_ / d);
    // CodeLink resolves to Code, so requesting both names one folder by two paths.
    fs::create_directory_symlink(home_ / "Code", home_ / "CodeLink");
    // note.txt exists but is not a folder, which the "Not a folder" case needs.
    std::ofstream(home_ / "note.txt") << "x";
  }
  void TearDown() override { fs::remove_all(home_); }
  // New folders are expected back as absolute paths under the test home; for example, "~/Code/" is
  // stored as h("Code") without its slash.
  std::string h(const char* rel) const { return (home_ / rel).string(); }
  fs::path home_;
};

TEST_F(WatchDirs, NewFoldersAreCheckedAndStoredExpanded) {
  // ~/Gone is stored but missing: kept, so that removing another folder is never blocked.
  const std::vector<std::string> stored = {"~/Dropbox", "~/Gone"};
  // A refusal is marked by an empty stored_after, so no accepted case may expect an empty list.
  struct Case {
    std::vector<std::string> requested;
    std::vector<std::string> stored_after;  // empty: refused
    const char* error_part;
  } cases[] = {
      {{"~/Dropbox", "~/Gone", "~/Code/"}, {"~/Dropbox", "~/Gone", h("Code")}, ""},
      {{h("Dropbox/"), "~/Other"}, {"~/Dropbox", h("Other")}, ""},  // the stored text stays
      {{"~/Dropbox"}, {"~/Dropbox"}, ""},
      {{"~/Dropbox", "~/Missing"}, {}, "Folder not found: "},
      {{"~/Dropbox", "~/note.txt"}, {}, "Not a folder: "},
      {{"~/Dropbox", "Code"}, {}, "full path"},
      {{"~/Dropbox", ""}, {}, "empty"},
      {{"~/Dropbox", "~/Dropbox/"}, {}, "Already watched: "},
      {{"~/Code", "~/CodeLink"}, {}, "Already watched: "},  // one folder behind a symlink
      {{"~/Dropbox", "~/Code", "~/Code/inner"}, {}, "is inside the watched folder"},
      {{"~/Code/inner", "~"}, {}, "holds the watched folder"},
      {{}, {}, "at least one"},
  };
  for (const Case& c : cases) {
    // Labels any failure with the requested list of the case being checked.
    SCOPED_TRACE(::testing::PrintToString(c.requested));
    WatchDirsChoice choice = choose_watch_dirs(c.requested, stored, home_);
    if (c.stored_after.empty()) {
      ASSERT_TRUE(choice.error.has_value());
      EXPECT_NE(choice.error->find(c.error_part), std::string::npos) << *choice.error;
    } else {
      EXPECT_FALSE(choice.error.has_value()) << *choice.error;
      EXPECT_EQ(choice.dirs, c.stored_after);
    }
  }
}

TEST_F(WatchDirs, ListingMarksMissingFolders) {
  // The 7 is not text and is left out of the listing; h("Gone") was never created, so it lists
  // with exists false.
  const ojson config = {{"watch_dirs", {"~/Dropbox", h("Gone"), 7}}};
  EXPECT_EQ(watch_dirs_listing(config, home_), (ojson{{{"path", "~/Dropbox"}, {"exists", true}},
                                                      {{"path", h("Gone")}, {"exists", false}}}));
}

}  // namespace
}  // namespace ostrel
