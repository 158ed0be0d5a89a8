// Taking projects off the list and back: the real watcher in a temporary home, requests over the
// WebSocket, the list checked in the pushed updates and across a restart.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/blackbox.h"

namespace ostrel::test {
namespace {

// A snapshot groups repositories under projects; this looks for a repository whose repo_name
// matches in any group.
bool lists(const ojson& snapshot, const std::string& repo_name) {
  for (const ojson& group : snapshot["projects"]) {
    for (const ojson& repo : group["repos"]) {
      if (json_string(repo, "repo_name") == repo_name) return true;
    }
  }
  return false;
}

class ProjectList : public ::testing::Test {
 protected:
  // acme and web sit directly under Projects, each marked by CLAUDE.md. The config is written once
  // here, so every restart within a test reads the same one.
  void SetUp() override {
    port_ = free_port();
    ASSERT_NE(port_, 0);
    home_.write("Projects/acme/CLAUDE.md", "# acme\n");
    web_ = home_.write("Projects/web/CLAUDE.md", "# web\n").parent_path();
    home_.write(".varnholt-config.json",
                R"({"websocket_port": )" + std::to_string(port_) +
                    R"(, "debounce_seconds": 1, "watch_dirs": [")" +
                    (home_.path() / "Projects").string() + R"("]})");
  }

  ojson start() {
    // Every start opens a fresh client, since the previous connection went with the stopped
    // service; the initial snapshot is returned for the test to inspect.
    service_ = RunningProgram::start(built_program("watcher/varnholt-service"), home_);
    EXPECT_TRUE(service_);
    EXPECT_TRUE(service_->wait_for_log("Initial scan complete")) << service_->log();
    client_ = std::make_unique<WsClient>();
    EXPECT_TRUE(client_->connect(port_));
    auto initial = client_->receive_type("initial");
    return initial ? *initial : ojson::object();
  }

  // Every request here sends only a type and a path, and its reply type is that type with _result
  // added.
  ojson ask(const std::string& type, const std::string& path) {
    client_->send_json({{"type", type}, {"path", path}});
    auto reply = client_->receive_type(type + "_result");
    return reply ? *reply : ojson::object();
  }

  TempHome home_;
  int port_ = 0;
  fs::path web_;
  std::unique_ptr<RunningProgram> service_;
  std::unique_ptr<WsClient> client_;
};

TEST_F(ProjectList, ARemovedProjectStaysHiddenAcrossRestartsUntilRestored) {
  ASSERT_TRUE(lists(start(), "web"));

  // A trailing slash names the same project.
  ojson reply = ask("remove_project", web_.string() + "/");
  EXPECT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["ignored_projects"], ojson::parse(R"([{"name": "web", "path": ")" +
                                                     web_.string() + R"("}])"));
  auto update = client_->receive_type("update");
  ASSERT_TRUE(update) << service_->log();
  EXPECT_FALSE(lists(*update, "web"));
  EXPECT_TRUE(lists(*update, "acme"));

  // Removing again keeps one entry.
  EXPECT_EQ(ask("remove_project", web_.string())["ignored_projects"].size(), 1u);

  // The service is stopped and started again; web must stay hidden in the new snapshot while acme
  // stays listed.
  service_->signal(SIGTERM);
  ASSERT_TRUE(service_->wait_exit());
  ojson initial = start();
  EXPECT_FALSE(lists(initial, "web"));
  EXPECT_TRUE(lists(initial, "acme"));

  reply = ask("restore_project", web_.string());
  EXPECT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["name"], "web");
  // Restoring the only hidden project empties the list.
  EXPECT_EQ(reply["ignored_projects"], ojson::array());
  update = client_->receive_type("update");
  ASSERT_TRUE(update) << service_->log();
  EXPECT_TRUE(lists(*update, "web"));
}

TEST_F(ProjectList, AnExistingFolderOutsideTheRootsJoinsTheListAndSurvivesARestart) {
  // tool already has CLAUDE.md and lies outside the watched root; notes is a plain folder whose
  // own files must survive being made a project.
  const fs::path tool = home_.write("elsewhere/tool/CLAUDE.md", "# tool\n").parent_path();
  const fs::path notes = home_.write("elsewhere/notes/plan.md", "keep me\n").parent_path();
  home_.write("elsewhere/notes/README.md", "mine\n");
  start();

  ojson reply = ask("add_existing_project", tool.string());
  EXPECT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["name"], "tool");
  // tool already carries the project files, so nothing is written into it.
  EXPECT_EQ(reply["scaffolded"], false);
  auto update = client_->receive_type("update");
  ASSERT_TRUE(update) << service_->log();
  EXPECT_TRUE(lists(*update, "tool")) << service_->log();
  // Adding the same folder twice is reported rather than listed twice.
  EXPECT_EQ(ask("add_existing_project", tool.string())["already_present"], true);

  // A plain folder gets the project files; what was there stays as it was.
  reply = ask("add_existing_project", notes.string());
  EXPECT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["scaffolded"], true);
  EXPECT_EQ(home_.read("elsewhere/notes/README.md"), "mine\n");
  EXPECT_EQ(home_.read("elsewhere/notes/plan.md"), "keep me\n");
  EXPECT_TRUE(fs::exists(notes / "CLAUDE.md"));
  EXPECT_TRUE(fs::is_directory(notes / ".in"));

  service_->signal(SIGTERM);
  ASSERT_TRUE(service_->wait_exit());
  // After the restart both added folders are listed, though neither is under the watched root.
  ojson initial = start();
  EXPECT_TRUE(lists(initial, "tool"));
  EXPECT_TRUE(lists(initial, "notes"));

  // Removing an added project hides it too; adding it again brings it back.
  ask("remove_project", tool.string());
  update = client_->receive_type("update");
  ASSERT_TRUE(update);
  EXPECT_FALSE(lists(*update, "tool"));
  reply = ask("add_existing_project", tool.string());
  // Adding a hidden project restores it, and the hidden list comes back empty.
  EXPECT_EQ(reply["restored"], true) << reply;
  EXPECT_EQ(reply["ignored_projects"], ojson::array());
}

TEST_F(ProjectList, AddingRefusesWhatIsNotAProjectFolder) {
  home_.write("a-file.txt", "x\n");
  start();
  // Tried in turn: an empty path, a relative one, a missing folder, a file, the home folder and
  // the root; each must fail with a non-empty error.
  for (const std::string& path :
       {std::string(), std::string("relative/path"), (home_.path() / "missing").string(),
        (home_.path() / "a-file.txt").string(), home_.path().string(), std::string("/")}) {
    ojson reply = ask("add_existing_project", path);
    EXPECT_EQ(reply["success"], false) << path;
    EXPECT_FALSE(json_string(reply, "error").empty()) << path;
  }
  // The refused home folder got no project file written into it.
  EXPECT_FALSE(fs::exists(home_.path() / "CLAUDE.md"));
}

TEST_F(ProjectList, AFolderScanOffersOnlyTheNewRepositoriesAndImportsThem) {
  // Two projects at different depths, a plain folder and a project inside node_modules; only the
  // first two are offered.
  home_.write("found/one/CLAUDE.md", "# one\n");
  home_.write("found/group/two/CLAUDE.md", "# two\n");
  home_.write("found/plain/notes.md", "not a project\n");
  home_.write("found/node_modules/dep/CLAUDE.md", "# dep\n");
  start();

  // The watched folder holds only listed projects.
  client_->send_json({{"type", "scan_for_projects"}, {"path", (home_.path() / "Projects").string()}});
  auto scan = client_->receive_type("scan_for_projects_result");
  ASSERT_TRUE(scan);
  EXPECT_EQ((*scan)["success"], true) << *scan;
  EXPECT_EQ((*scan)["candidates"], ojson::array());

  client_->send_json({{"type", "scan_for_projects"}, {"path", (home_.path() / "found").string()}});
  scan = client_->receive_type("scan_for_projects_result");
  ASSERT_TRUE(scan);
  std::vector<std::string> paths;
  for (const ojson& c : (*scan)["candidates"]) paths.push_back(json_string(c, "path"));
  // Sorted so the check does not depend on the order the scan reports candidates.
  std::sort(paths.begin(), paths.end());
  const std::vector<std::string> expected = {(home_.path() / "found/group/two").string(),
                                             (home_.path() / "found/one").string()};
  EXPECT_EQ(paths, expected) << *scan;

  ojson request = {{"type", "import_projects"}, {"paths", paths}};
  // A folder without project files is added to the import; it must fail on its own while the other
  // two are added.
  request["paths"].push_back((home_.path() / "found/plain").string());
  client_->send_json(request);
  auto imported = client_->receive_type("import_projects_result");
  ASSERT_TRUE(imported);
  EXPECT_EQ((*imported)["added"].size(), 2u) << *imported;
  ASSERT_EQ((*imported)["failed"].size(), 1u) << *imported;
  EXPECT_FALSE(fs::exists(home_.path() / "found/plain/CLAUDE.md"));  // import never scaffolds
  auto update = client_->receive_type("update");
  ASSERT_TRUE(update) << service_->log();
  EXPECT_TRUE(lists(*update, "one"));
  EXPECT_TRUE(lists(*update, "two"));
}

TEST_F(ProjectList, AMachineScanWalksAWideHomeWithinItsBoundsAndReportsProgress) {
  // Ten thousand empty folders, wide/0/0 to wide/99/99, with one project buried at wide/7/7, give
  // the machine scan a wide tree to walk.
  for (int i = 0; i < 100; ++i) {
    for (int j = 0; j < 100; ++j) {
      fs::create_directories(home_.path() / "wide" / std::to_string(i) / std::to_string(j));
    }
  }
  home_.write("wide/7/7/found/CLAUDE.md", "# found\n");
  // A project inside a hidden folder of the home must not be offered.
  home_.write(".hidden/secret/CLAUDE.md", "# secret\n");
  start();
  client_->send_json({{"type", "scan_for_projects"}, {"machine", true}});
  auto progress = client_->receive_type("scan_for_projects_progress");
  ASSERT_TRUE(progress) << service_->log();
  // At least one progress push, with a positive folder count, arrives before the result.
  EXPECT_GT((*progress)["folders"].get<long>(), 0);
  // The result may take far longer than the other replies, so the wait is raised to sixty seconds.
  auto scan = client_->receive_type("scan_for_projects_result", std::chrono::seconds(60));
  ASSERT_TRUE(scan);
  EXPECT_EQ((*scan)["scope"], "machine");
  EXPECT_EQ((*scan)["cut_short"], false) << *scan;
  // More than ten thousand folders counted means the whole wide tree was walked without being cut
  // short.
  EXPECT_GT((*scan)["folders_scanned"].get<long>(), 10000);
  ASSERT_EQ((*scan)["candidates"].size(), 1u) << *scan;
  EXPECT_EQ((*scan)["candidates"][0]["name"], "found");
}

TEST_F(ProjectList, RefusalsKeepTheHiddenList) {
  start();
  struct Case {
    const char* type;
    std::string path;
  } cases[] = {{"remove_project", ""}, {"restore_project", web_.string()}};
  for (const Case& c : cases) {
    ojson reply = ask(c.type, c.path);
    EXPECT_EQ(reply["success"], false) << c.type << reply;
    EXPECT_FALSE(json_string(reply, "error").empty()) << c.type;
    EXPECT_EQ(reply["ignored_projects"], ojson::array()) << c.type;
  }
}

}  // namespace
}  // namespace ostrel::test
