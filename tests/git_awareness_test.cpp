// Black-box tests of the git fields: real git repositories in a temporary home, read by the real
// varnholt-service, changed with git while a WebSocket client listens for the pushes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/process.h"
#include "tests/support/blackbox.h"

namespace ostrel::test {
namespace {

// Walks each group's "repos" list and returns a copy of the first record whose repo_name matches,
// or nullopt when no group holds it.
std::optional<ojson> find_repo(const ojson& snapshot, const std::string& repo_name) {
  for (const ojson& group : snapshot["projects"]) {
    for (const ojson& repo : group["repos"]) {
      if (json_string(repo, "repo_name") == repo_name) return repo;
    }
  }
  return std::nullopt;
}

// The git fields of a record, as one object, for whole-value comparisons.
ojson git_of(const ojson& record) {
  // Each of the seven keys is always present in the result: a key missing from the record becomes
  // the string "<absent>", so a missing field fails the whole-object comparison with git_fields
  // instead of passing unnoticed.
  ojson f = ojson::object();
  for (const char* key : {"git_repo", "git_state", "git_dirty", "git_changed", "git_ahead",
                          "git_behind", "git_branch"}) {
    f[key] = record.contains(key) ? record[key] : ojson("<absent>");
  }
  return f;
}

// git_dirty is derived from the count rather than passed in, so git_fields(true, "ok", 2, 0, 0,
// "main") expects git_dirty true and git_changed 2, and a count of 0 expects git_dirty false.
ojson git_fields(bool repo, const std::string& state, int changed, int ahead, int behind,
                 const std::string& branch) {
  return {{"git_repo", repo},       {"git_state", state}, {"git_dirty", changed > 0},
          {"git_changed", changed}, {"git_ahead", ahead}, {"git_behind", behind},
          {"git_branch", branch}};
}

// Each test prepares its repositories first and then calls start(), because the initial snapshot
// is read once, right after the service's first scan.
class GitAwareness : public ::testing::Test {
 protected:
  void SetUp() override {
    // A port of 0 counts as failure, and the test stops before anything is written.
    port_ = free_port();
    ASSERT_NE(port_, 0);
  }

  // args is taken by value so "git" can be put in front without changing the caller's list;
  // args[1] is then the subcommand used in the failure message.
  std::string git(const fs::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), "git");
    ProcessOptions o;
    o.argv = args;
    o.cwd = dir;
    // A fixed author and committer, an empty global config and no system config let commits
    // succeed whatever the machine's git setup is.
    o.env = {{"GIT_AUTHOR_NAME", "T"},           {"GIT_AUTHOR_EMAIL", "t@example.org"},
             {"GIT_COMMITTER_NAME", "T"},        {"GIT_COMMITTER_EMAIL", "t@example.org"},
             {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
    ProcessResult r = run_process(o);
    // A failed command records a test failure but still returns its stdout, so the test goes on
    // and later expectations report the effect.
    EXPECT_TRUE(r.ok()) << args[1] << ": " << r.err;
    return r.out;
  }

  // A repository under Projects with its files committed; with `remote`, a bare repository
  // outside the watch roots is its upstream.
  fs::path repo(const std::string& name, bool remote = true) {
    const fs::path dir = home_.path() / "Projects" / name;
    home_.write("Projects/" + name + "/CLAUDE.md", "# " + name + "\n");
    home_.write("Projects/" + name + "/src/main.py", "print('hi')\n");
    home_.write("Projects/" + name + "/src/util.py", "X = 1\n");
    // The branch is named main explicitly because the expectations compare git_branch with "main".
    git(dir, {"init", "-q", "-b", "main"});
    git(dir, {"add", "-A"});
    git(dir, {"commit", "-q", "-m", "first"});
    if (remote) {
      // The bare upstream lives under remotes/, outside the watched Projects folder, so it never
      // appears as a project record.
      const fs::path bare = home_.path() / "remotes" / (name + ".git");
      fs::create_directories(bare);
      git(bare, {"init", "-q", "--bare", "-b", "main"});
      git(dir, {"remote", "add", "origin", bare.string()});
      // The -u sets origin/main as upstream, which is what ahead and behind are counted against;
      // without a remote the record reads "no-remote".
      git(dir, {"push", "-q", "-u", "origin", "main"});
    }
    return dir;
  }

  void start() {
    // One second of debounce keeps the waits short, and only Projects is watched.
    home_.write(".varnholt-config.json", R"({"websocket_port": )" + std::to_string(port_) +
                                             R"(, "debounce_seconds": 1, "watch_dirs": [")" +
                                             (home_.path() / "Projects").string() + R"("]})");
    service_ = RunningProgram::start(built_program("watcher/varnholt-service"), home_);
    ASSERT_TRUE(service_);
    // Connecting only after the initial scan is logged means the first message must be the full
    // "initial" snapshot, which is kept in initial_.
    ASSERT_TRUE(service_->wait_for_log("Initial scan complete")) << service_->log();
    ASSERT_TRUE(client_.connect(port_));
    auto initial = client_.receive_json();
    ASSERT_TRUE(initial && json_string(*initial, "type") == "initial");
    initial_ = *initial;
  }

  // The record of `name` in the first update in which `holds` is true of it.
  std::optional<ojson> update_where(const std::string& name,
                                    const std::function<bool(const ojson&)>& holds) {
    // Updates are read in order and skipped until one carries the repo in the wanted state, so
    // intermediate pushes, such as one counting only the first of two edits, are passed over;
    // nullopt when receive_type yields nothing.
    while (auto update = client_.receive_type("update")) {
      auto record = find_repo(*update, name);
      if (record && holds(*record)) return record;
    }
    return std::nullopt;
  }

  // Full scans and rescans of the changed repositories alike.
  std::size_t scans() const {
    // Both log lines count, so an assertion of 1 means only the startup scan ran and every later
    // change reached the client without a scan.
    return service_->log_count("Starting full repo scan...") +
           service_->log_count("Starting rescan of changed repositories...");
  }

  TempHome home_;
  int port_ = 0;
  std::unique_ptr<RunningProgram> service_;
  WsClient client_;
  ojson initial_;
};

TEST_F(GitAwareness, EachShapeOfRepositoryReadsAsItIs) {
  repo("clean");
  repo("local", false);
  // The detached case makes a second commit and then checks out its parent, so HEAD sits detached
  // on the first commit, named by its seven-character short hash.
  const fs::path detached = repo("detached");
  home_.write("Projects/detached/src/main.py", "print('two')\n");
  git(detached, {"commit", "-q", "-am", "second"});
  // The substr drops the newline that rev-parse prints after the hash.
  const std::string first = git(detached, {"rev-parse", "--short=7", "HEAD~1"}).substr(0, 7);
  git(detached, {"checkout", "-q", "--detach", "HEAD~1"});
  // plain has no repository at all, only a CLAUDE.md and two files in _docs, which set has_spec_md
  // and has_design_md.
  home_.write("Projects/plain/CLAUDE.md", "# plain\n");
  home_.write("Projects/plain/_docs/spec.md", "# Spec\n");
  home_.write("Projects/plain/_docs/design.md", "# Design\n");
  start();

  struct Case {
    const char* name;
    ojson expected;
  };
  const Case cases[] = {
      {"clean", git_fields(true, "ok", 0, 0, 0, "main")},
      {"local", git_fields(true, "no-remote", 0, 0, 0, "main")},
      {"detached", git_fields(true, "ok", 0, 0, 0, "detached HEAD at " + first)},
      {"plain", git_fields(false, "none", 0, 0, 0, "")},
  };
  for (const Case& c : cases) {
    auto record = find_repo(initial_, c.name);
    ASSERT_TRUE(record) << c.name;
    EXPECT_EQ(git_of(*record), c.expected) << c.name;
  }
  const ojson plain = *find_repo(initial_, "plain");
  EXPECT_EQ(plain["has_spec_md"], true);
  EXPECT_EQ(plain["has_design_md"], true);
  EXPECT_EQ((*find_repo(initial_, "clean"))["has_spec_md"], false);
}

TEST_F(GitAwareness, WorkAndHistoryChangesReachTheDashboardWithoutAScan) {
  const fs::path web = repo("web");
  start();
  EXPECT_EQ(git_of(*find_repo(initial_, "web")), git_fields(true, "ok", 0, 0, 0, "main"));

  // Two edits: one tracked file changed, one new.
  home_.write("Projects/web/src/main.py", "print('changed')\n");
  home_.write("Projects/web/src/new.py", "Y = 2\n");
  // The new untracked file and the modified tracked file both count, so waiting for exactly 2
  // skips any update that saw only one of them.
  auto dirty =
      update_where("web", [](const ojson& r) { return json_int(r, "git_changed", -1) == 2; });
  ASSERT_TRUE(dirty) << service_->log();
  EXPECT_EQ(git_of(*dirty), git_fields(true, "ok", 2, 0, 0, "main"));

  git(web, {"add", "-A"});
  git(web, {"commit", "-q", "-m", "second"});
  // After the commit the work tree is clean again and main is one commit ahead of origin/main.
  auto ahead =
      update_where("web", [](const ojson& r) { return json_int(r, "git_ahead", -1) == 1; });
  ASSERT_TRUE(ahead) << service_->log();
  EXPECT_EQ(git_of(*ahead), git_fields(true, "ok", 0, 1, 0, "main"));

  git(web, {"push", "-q"});
  auto pushed =
      update_where("web", [](const ojson& r) { return json_int(r, "git_ahead", -1) == 0; });
  ASSERT_TRUE(pushed) << service_->log();

  // Someone else pushes two commits; a fetch brings them into the local refs.
  const fs::path other = home_.path() / "elsewhere";
  fs::create_directories(other);
  git(other, {"clone", "-q", (home_.path() / "remotes" / "web.git").string(), "web"});
  for (const char* text : {"A = 1\n", "B = 2\n"}) {
    home_.write("elsewhere/web/src/theirs.py", text);
    git(other / "web", {"add", "-A"});
    git(other / "web", {"commit", "-q", "-m", "theirs"});
  }
  git(other / "web", {"push", "-q"});
  // The fetch moves only origin/main; the work tree is untouched, so changed stays 0 while behind
  // becomes 2.
  git(web, {"fetch", "-q"});
  auto behind =
      update_where("web", [](const ojson& r) { return json_int(r, "git_behind", -1) == 2; });
  ASSERT_TRUE(behind) << service_->log();
  EXPECT_EQ(git_of(*behind), git_fields(true, "ok", 0, 0, 2, "main"));

  EXPECT_EQ(scans(), 1u) << service_->log();
}

TEST_F(GitAwareness, RemovingTheRemoteAndAScanKeepTheFieldsTrue) {
  const fs::path api = repo("api");
  start();
  // Removing origin leaves main without an upstream, and the state turns to "no-remote" without a
  // scan.
  git(api, {"remote", "remove", "origin"});
  auto local = update_where(
      "api", [](const ojson& r) { return json_string(r, "git_state") == "no-remote"; });
  ASSERT_TRUE(local) << service_->log();
  EXPECT_EQ(scans(), 1u);

  // A new task scans; the scan reads the git state again, as the work tree moved: the new inbox
  // folder is untracked.
  home_.write("Projects/api/.in/task.md", "# Task\n\n**Readiness:** refined\n");
  // The task file raises pending_task_count through a rescan, and the new .in folder is untracked,
  // hence one changed entry and a scan count of 2.
  auto scanned = update_where(
      "api", [](const ojson& r) { return json_int(r, "pending_task_count", -1) == 1; });
  ASSERT_TRUE(scanned) << service_->log();
  EXPECT_EQ(git_of(*scanned), git_fields(true, "no-remote", 1, 0, 0, "main"));
  EXPECT_EQ(scans(), 2u);
}

}  // namespace
}  // namespace ostrel::test
