/*
 * Exercises PathPolicy and its free helpers against a real temporary tree. The tree holds a home
 * folder with a watch root containing one repository, marked by CLAUDE.md, and a registered
 * repository outside the watch root. It also holds a primary inbox with a look-alike sibling, a
 * protected configuration file, and symlinks that lead out of the allowed places. Each test builds
 * its own policy from the fixture and runs a table of client paths through it, so a failing case
 * names its path.
 */
#include "watcher/path_policy.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace ostrel {
namespace {

class PathPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/path_policy_XXXXXX";
    // mkdtemp fills in the XXXXXX in place. The result is canonicalised because the policy returns
    // canonical paths and the tests compare them with repo_ and registered_ directly, which would
    // fail where /tmp is itself a link.
    root_ = fs::canonical(mkdtemp(tmpl));
    home_ = root_ / "home";
    watch_ = home_ / "W";
    repo_ = watch_ / "proj" / "app";
    fs::create_directories(repo_ / ".in" / "refined");
    fs::create_directories(repo_ / "_docs" / "feedback");
    touch(repo_ / "CLAUDE.md");
    touch(repo_ / ".in" / "task.md");
    fs::create_directories(home_ / "Dropbox" / ".in");
    fs::create_directories(home_ / "Dropbox" / ".inbox");
    fs::create_directories(home_ / "Desktop");
    fs::create_directories(home_ / "elsewhere" / ".in");
    fs::create_directories(root_ / "outside");
    touch(root_ / "outside" / "secret.md");
    touch(home_ / ".varnholt-config.json");
    // These three links point outside the inboxes or at the protected file, so judging a path by
    // its text rather than its resolved target would show up as a wrong verdict.
    fs::create_symlink(root_ / "outside" / "secret.md", repo_ / ".in" / "link.md");
    fs::create_symlink(root_ / "outside", repo_ / ".in" / "linkdir");
    fs::create_symlink(home_ / ".varnholt-config.json", home_ / "Desktop" / "config-link.json");
    // A registered repository outside every watch root.
    registered_ = home_ / "other";
    // This folder holds no CLAUDE.md, so it can count as a project only through the registry keys.
    fs::create_directories(registered_ / ".in");
  }
  void TearDown() override { fs::remove_all(root_); }
  static void touch(const fs::path& p) { std::ofstream(p) << "x\n"; }

  // Connectors given by path alone list their whole tree.
  PathPolicy policy(const std::vector<fs::path>& connectors) const {
    std::vector<ConnectorPlace> places;
    // Each path becomes a recursive connector with no include or exclude patterns.
    for (const auto& c : connectors) places.push_back({c, true, {}, {}});
    return policy_with(places);
  }
  PathPolicy policy_with(std::vector<ConnectorPlace> connectors) const {
    AllowedPlaces places;
    places.watch_roots = {watch_};
    places.repositories = {registered_};
    places.primary_inbox = home_ / "Dropbox" / ".in";
    places.folder_connectors = std::move(connectors);
    places.protected_files = watcher_protected_files(home_);
    // This is the repository test used for folders under the watch root: a folder counts when it
    // holds CLAUDE.md.
    places.is_repository = [](const fs::path& p) { return fs::exists(p / "CLAUDE.md"); };
    return PathPolicy(std::move(places));
  }

  fs::path root_, home_, watch_, repo_, registered_;
};

TEST_F(PathPolicyTest, ItemsAreAcceptedOnlyInsideInboxesAndConnectors) {
  PathPolicy p = policy({home_ / "Desktop"});
  struct Case {
    std::string path;
    bool accepted;
  };
  const std::string r = repo_.string();
  // The two ".." cases canonicalise to the repository's CLAUDE.md, which lies outside the inbox.
  // ".in" and "Dropbox/.in" are refused because an item must lie strictly inside. ".inbox" shares
  // the text prefix ".in" but is a different folder. link.md, linkdir and config-link.json are
  // refused by where their links lead. "elsewhere" has a .in but is no project, and Desktop is the
  // connector folder itself.
  const Case cases[] = {
      {r + "/.in/task.md", true},
      {r + "/.in/refined/new.md", true},
      {r + "/_docs/feedback/issue.md", true},
      {registered_.string() + "/.in/x.md", true},
      {home_.string() + "/Dropbox/.in/note.md", true},
      {home_.string() + "/Desktop/shot.png", true},
      {r + "/.in/../CLAUDE.md", false},
      {r + "/.in/refined/../../CLAUDE.md", false},
      {r + "/.in", false},
      {r + "/CLAUDE.md", false},
      {r + "/.in/link.md", false},
      {r + "/.in/linkdir/secret.md", false},
      {home_.string() + "/Dropbox/.in", false},
      {home_.string() + "/Dropbox/.inbox/x.md", false},
      {home_.string() + "/elsewhere/.in/x.md", false},
      {home_.string() + "/.varnholt-config.json", false},
      {home_.string() + "/Desktop/config-link.json", false},
      {home_.string() + "/Desktop", false},
      {root_.string() + "/outside/secret.md", false},
      {"/etc/passwd", false},
      {"", false},
      {"relative/.in/x.md", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(p.item(c.path).has_value(), c.accepted) << c.path;
  }
}

TEST_F(PathPolicyTest, ConnectorHoldingTheConfigurationNeverReachesIt) {
  // This makes the whole home folder a recursive connector, so only the protection rule keeps the
  // configuration file out.
  PathPolicy p = policy({home_});
  // notes.txt is never created; it is accepted for where its path lies.
  EXPECT_TRUE(p.item((home_ / "notes.txt").string()).has_value());
  EXPECT_FALSE(p.item((home_ / ".varnholt-config.json").string()).has_value());
  fs::create_directories(home_ / ".ostrel");
  touch(home_ / ".ostrel" / "gmail-token.json");
  // A folder that holds a token file is as protected as the file.
  EXPECT_FALSE(p.item((home_ / ".ostrel").string()).has_value());
}

TEST_F(PathPolicyTest, ARepositoryInsideAConnectorKeepsItsInbox) {
  // The connector covers the whole watch root, repository included. The inbox path must still be
  // classed as repository_inbox with the repository as root, while a loose file beside the
  // repository falls to the connector.
  PathPolicy p = policy({watch_});
  auto task = p.item((repo_ / ".in" / "task.md").string());
  ASSERT_TRUE(task);
  EXPECT_EQ(task->place, ItemPlace::repository_inbox);
  EXPECT_EQ(task->root, repo_);
  auto loose = p.item((watch_ / "proj" / "notes.txt").string());
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->place, ItemPlace::folder_connector);
}

TEST_F(PathPolicyTest, AConnectorOpensOnlyWhatItsListingShows) {
  fs::path d = home_ / "Desktop";
  for (const char* dir : {"sub", ".hidden", "closed"}) fs::create_directories(d / dir);
  // These are three connectors on the same folder: non-recursive excluding *.tmp, non-recursive
  // admitting only *.pdf, and recursive with no patterns.
  PathPolicy p = policy_with({{d, false, {}, {"*.tmp"}}});
  PathPolicy pdf_only = policy_with({{d, false, {"*.pdf"}, {}}});
  PathPolicy whole_tree = policy_with({{d, true, {}, {}}});
  struct Case {
    std::string relative;
    bool direct, pdf, tree;
  };
  // The columns give each connector's verdict. Hidden names are refused at any level, even by the
  // whole-tree connector. closed/old.png is accepted by all three, even the PDF-only one, as a
  // direct entry of the connector's closed folder. A file one level deeper in closed is reached
  // only by the recursive one.
  const Case cases[] = {
      {"shot.png", true, false, true},
      {"report.pdf", true, true, true},
      {"sub/deeper.pdf", false, false, true},
      {".secret", false, false, false},
      {".hidden/x.pdf", false, false, false},
      {"sub/.x.pdf", false, false, false},
      {"draft.tmp", false, false, true},
      {"closed/old.png", true, true, true},  // put there by closing an entry, restored from there
      {"closed/deep/old.png", false, false, true},
  };
  for (const auto& c : cases) {
    std::string path = (d / c.relative).string();
    EXPECT_EQ(p.item(path).has_value(), c.direct) << c.relative;
    EXPECT_EQ(pdf_only.item(path).has_value(), c.pdf) << c.relative;
    EXPECT_EQ(whole_tree.item(path).has_value(), c.tree) << c.relative;
  }
}

TEST_F(PathPolicyTest, AConnectorMustBeAVisibleFolderInsideHomeOrAWatchRoot) {
  fs::create_directories(home_ / ".ssh");
  fs::create_directories(home_ / "Dropbox" / "Photos");
  fs::create_directories(watch_ / "proj" / ".git");
  // This link has a visible name but resolves into the hidden .ssh folder, and it must be refused
  // like .ssh.
  fs::create_symlink(home_ / ".ssh", home_ / "Desktop" / "keys");
  const std::vector<fs::path> roots = {watch_};
  struct Case {
    std::string path;
    bool allowed;
  };
  // Home and the watch root are refused as themselves, also with a trailing slash, while ".." is
  // resolved before judging. Hidden folders, a missing path, a file, a folder outside home and the
  // watch roots, and relative or empty text are all refused.
  const Case cases[] = {
      {(home_ / "Desktop").string(), true},
      {(home_ / "Dropbox" / "Photos").string(), true},
      {(watch_ / "proj").string(), true},
      {(home_ / "Desktop" / ".." / "Desktop").string(), true},
      {"/", false},
      {"/etc", false},
      {home_.string(), false},
      {(home_.string() + "/"), false},
      {watch_.string(), false},
      {(home_ / ".ssh").string(), false},
      {(home_ / "Desktop" / "keys").string(), false},  // a link into a hidden folder
      {(home_ / "Dropbox" / ".in").string(), false},
      {(watch_ / "proj" / ".git").string(), false},
      {(home_ / "missing").string(), false},
      {(home_ / ".varnholt-config.json").string(), false},
      {(root_ / "outside").string(), false},
      {"Desktop", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto problem = folder_connector_path_problem(c.path, home_, roots);
    // value_or puts the refusal reason into the failure message.
    EXPECT_EQ(!problem.has_value(), c.allowed) << c.path << ": " << problem.value_or("");
  }
}

TEST_F(PathPolicyTest, ProjectsAreRegisteredOrRepositoriesUnderAWatchRoot) {
  // With no connectors, only the registry and the repository test decide.
  PathPolicy p = policy({});
  EXPECT_EQ(p.project(repo_.string()), repo_);
  // The ".." is resolved, so this names the repository itself.
  EXPECT_EQ(p.project(repo_.string() + "/.in/.."), repo_);
  EXPECT_EQ(p.project(registered_.string()), registered_);
  // proj lies under the watch root but has no CLAUDE.md.
  EXPECT_FALSE(p.project((watch_ / "proj").string()));  // no CLAUDE.md
  EXPECT_FALSE(p.project(watch_.string()));
  EXPECT_FALSE(p.project((home_ / "elsewhere").string()));
  EXPECT_FALSE(p.project("/"));
  EXPECT_FALSE(p.project(""));
}

TEST(ClientNames, UnsafeNamesAreRefused) {
  // "x..y" is refused because ".." anywhere counts, not only as a whole name.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "../x", "x..y"}) {
    EXPECT_FALSE(is_safe_client_name(bad)) << bad;
  }
  // The explicit length keeps the NUL inside the string; a plain literal would end at it.
  EXPECT_FALSE(is_safe_client_name(std::string("a\0b", 3)));
  // A leading dot alone is allowed in a client name.
  for (const char* good : {"refined", "My App", ".hidden", "a.b"}) {
    EXPECT_TRUE(is_safe_client_name(good)) << good;
  }
}

}  // namespace
}  // namespace ostrel
