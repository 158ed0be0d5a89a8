// Black-box tests of discovery, scans and file watching: the real varnholt-service in a temporary
// home, changed on disk while a WebSocket client listens for its pushes.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/support/blackbox.h"

namespace ostrel::test {
namespace {

// Quiet period of the service in these tests; a wait without a push spans two of them.
constexpr auto kQuiet = 1s;
// Start sets debounce_seconds to 1, so 2.5 seconds without a message spans two quiet periods plus
// slack.
constexpr auto kNoPush = 2500ms;

// One repository record paired with the project_name of the group it was listed under.
struct Found {
  std::string project;
  ojson record;
};

// Every repository of a snapshot named `repo_name`, with its project's name.
std::vector<Found> find_repos(const ojson& snapshot, const std::string& repo_name) {
  std::vector<Found> found;
  // A vector, not one match: tests assert a size of 1 to prove a repository appears under only one
  // project.
  for (const ojson& group : snapshot["projects"]) {
    for (const ojson& repo : group["repos"]) {
      if (json_string(repo, "repo_name") == repo_name) {
        found.push_back({json_string(group, "project_name"), repo});
      }
    }
  }
  return found;
}

// Each item becomes "connector:name"; an item without connector_id counts as inbox, e.g. name
// note.md gives "inbox:note.md".
std::vector<std::string> listed(const ojson& snapshot, const char* key) {
  std::vector<std::string> names;
  for (const ojson& item : snapshot[key]) {
    names.push_back(json_string(item, "connector_id", "inbox") + ":" + json_string(item, "name"));
  }
  return names;
}

// SetUp only picks a port; each test writes its tree and then calls start with its roots.
class Scanning : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = free_port();
    ASSERT_NE(port_, 0);
  }

  // Starts the service watching `roots` (below the home) with `extra` configuration keys.
  void start(const std::vector<std::string>& roots = {"Projects", "Dropbox"},
             const std::string& extra = "") {
    ojson dirs = ojson::array();
    // Roots are relative to the home; `extra` is pasted raw before the closing brace, so it must
    // begin with a comma.
    for (const auto& r : roots) dirs.push_back((home_.path() / r).string());
    home_.write(".varnholt-config.json", R"({"websocket_port": )" + std::to_string(port_) +
                                             R"(, "debounce_seconds": 1, "watch_dirs": )" +
                                             dirs.dump() + extra + "}");
    service_ = RunningProgram::start(built_program("watcher/varnholt-service"), home_);
    ASSERT_TRUE(service_);
    // Connecting only after the initial scan means the first message holds the complete snapshot.
    ASSERT_TRUE(service_->wait_for_log("Initial scan complete")) << service_->log();
  }

  // Returns an empty object on failure so find_repos and listed find nothing instead of throwing.
  ojson connect(WsClient& client) {
    EXPECT_TRUE(client.connect(port_));
    auto initial = client.receive_json();
    EXPECT_TRUE(initial && json_string(*initial, "type") == "initial");
    return initial ? *initial : ojson::object();
  }

  // Full scans and rescans of the changed repositories alike.
  std::size_t scans() const {
    // After start this is 1, the initial full scan; each later scan of either kind adds one.
    return service_->log_count("Starting full repo scan...") +
           service_->log_count("Starting rescan of changed repositories...");
  }

  // A folder counts as a repository by holding CLAUDE.md.
  void repo(const std::string& dir) { home_.write(dir + "/CLAUDE.md", "# " + dir + "\n"); }

  TempHome home_;
  int port_ = 0;
  std::unique_ptr<RunningProgram> service_;
};

// The project is named after the folder between the root and the repository, here Acme; the count
// of 2 is the initial scan plus one rescan.
TEST_F(Scanning, ANewRepositoryTwoLevelsDownIsInTheNextUpdate) {
  home_.write("Projects/.keep", "");
  start();
  WsClient client;
  const ojson initial = connect(client);
  EXPECT_TRUE(find_repos(initial, "web").empty());

  repo("Projects/Acme/web");
  auto update = client.receive_type("update");
  ASSERT_TRUE(update) << service_->log();
  auto found = find_repos(*update, "web");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].project, "Acme");
  EXPECT_EQ(scans(), 2u);
}

// Source edits, .git and node_modules push nothing and start no scan; only a note in .in rescans
// and raises pending_task_count. The default -1 tells a missing field from 0.
TEST_F(Scanning, InboxChangesScanWhileSourceAndGitChangesDoNot) {
  repo("Projects/tool");
  home_.write("Projects/tool/src/main.cpp", "int main() {}\n");
  home_.write("Projects/tool/.git/HEAD", "ref: refs/heads/main\n");
  home_.write("Projects/tool/.in/.keep", "");
  start();
  WsClient client;
  connect(client);

  home_.write("Projects/tool/src/main.cpp", "int main() { return 0; }\n");
  home_.write("Projects/tool/src/extra.cpp", "\n");
  home_.write("Projects/tool/.git/index", "changed\n");
  home_.write("Projects/tool/node_modules/x/index.js", "\n");
  EXPECT_FALSE(client.receive(kNoPush));
  EXPECT_EQ(scans(), 1u) << service_->log();

  home_.write("Projects/tool/.in/fix-login.md",
              "# Fix login\n\n**Readiness:** refined\n**Roadmap:** now\n");
  auto update = client.receive_type("update");
  ASSERT_TRUE(update) << service_->log();
  auto found = find_repos(*update, "tool");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(json_int(found[0].record, "pending_task_count", -1), 1);
  EXPECT_EQ(scans(), 2u);
}

// A client that asks gets the history in its first message and then only when it changed; every
// other client gets it in every update.
TEST_F(Scanning, TaskHistoryOnlyWhenChangedForTheClientsThatAsk) {
  repo("Projects/tool");
  home_.write("Projects/tool/.in/.keep", "");
  start();
  WsClient plain, asking;
  connect(plain);
  // The query string asks for task history only when it changed; this client skips connect() and
  // reads its initial message itself.
  ASSERT_TRUE(asking.connect(port_, "", nullptr, "/?lang=en&task_history=changed"));
  auto initial = asking.receive_type("initial");
  ASSERT_TRUE(initial) << service_->log();
  auto first = find_repos(*initial, "tool");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].record["task_history"].size(), 1u);  // the first scan's snapshot

  home_.write("Projects/tool/.in/fix-login.md", "# Fix login\n");
  // Both clients get the update; only the plain one carries task_history, since the asking
  // client's history did not change.
  for (WsClient* client : {&plain, &asking}) {
    auto update = client->receive_type("update");
    ASSERT_TRUE(update) << service_->log();
    auto found = find_repos(*update, "tool");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(json_int(found[0].record, "pending_task_count", -1), 1);
    EXPECT_EQ(found[0].record.contains("task_history"), client == &plain);
  }
}

TEST_F(Scanning, FolderChangesPushWithoutScanning) {
  home_.write("Desktop/old.txt", "old\n");
  // Dropbox is a watch root, so reminders.md written under it later is heard.
  home_.write("Dropbox/Apps/Ostrel/.keep", "");
  start();
  WsClient client;
  const ojson initial = connect(client);
  EXPECT_EQ(listed(initial, "desktop"), std::vector<std::string>({"desktop:old.txt"}));

  // A hidden entry, and a change to a listed file, push nothing.
  home_.write("Desktop/.hidden", "x\n");
  home_.write("Desktop/old.txt", "changed\n");
  EXPECT_FALSE(client.receive(kNoPush));

  home_.write("Desktop/new.txt", "hello\n");
  auto update = client.receive_type("update");
  ASSERT_TRUE(update) << service_->log();
  EXPECT_EQ(listed(*update, "desktop"),
            std::vector<std::string>({"desktop:new.txt", "desktop:old.txt"}));

  // The reminders snapshot pushes too, still without a scan.
  home_.write("Dropbox/Apps/Ostrel/reminders.md", "- [ ] call\n");
  EXPECT_TRUE(client.receive_type("update")) << service_->log();
  EXPECT_EQ(scans(), 1u) << service_->log();
}

// four sits four folders below Projects and is found; five sits five below and is not; inner is
// inside the repository outer; build and hidden folders are skipped.
TEST_F(Scanning, DiscoveryStopsAtDepthRepositoriesAndSkippedFolders) {
  repo("Projects/a/b/c/four");
  repo("Projects/a/b/c/d/five");
  repo("Projects/outer");
  repo("Projects/outer/inner");
  repo("Projects/x/build/built");
  repo("Projects/x/.hidden/secret");
  home_.write("Dropbox/.in/note.md", "# note\n");
  home_.write("Dropbox/.in/done/old.md", "# old\n");
  start();
  WsClient client;
  const ojson initial = connect(client);
  EXPECT_EQ(find_repos(initial, "four").size(), 1u);
  EXPECT_EQ(find_repos(initial, "outer").size(), 1u);
  for (const char* never : {"five", "inner", "built", "secret"}) {
    EXPECT_TRUE(find_repos(initial, never).empty()) << never;
  }
  // The folder holding the primary inbox is no repository; its entries are listed as the inbox.
  EXPECT_TRUE(find_repos(initial, "Dropbox").empty());
  // Only the inbox's top level is listed; done/old.md is not.
  EXPECT_EQ(listed(initial, "inbox"), std::vector<std::string>({"inbox:note.md"}));
}

// Under Projects the project is Work, under Projects/Work it would be Acme; the repository appears
// once, with the first root's project.
TEST_F(Scanning, OverlappingRootsScanARepositoryOnceWithTheFirstRootsProject) {
  repo("Projects/Work/Acme/web");
  start({"Projects", "Projects/Work"});
  WsClient client;
  const ojson initial = connect(client);
  auto found = find_repos(initial, "web");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].project, "Work");
}

// Desktop is saved as disabled and Downloads takes only PDFs; the reply must echo the connectors
// as sent.
TEST_F(Scanning, SavedFolderConnectorsRestartTheWatching) {
  repo("Projects/tool");
  home_.write("Projects/tool/.in/.keep", "");
  home_.write("Desktop/.keep", "");
  home_.write("Downloads/.keep", "");
  start();
  WsClient client;
  connect(client);

  const ojson connectors = {{{"id", "desktop"},
                             {"label", "Desktop"},
                             {"path", (home_.path() / "Desktop").string()},
                             {"enabled", false}},
                            {{"id", "downloads"},
                             {"label", "Downloads"},
                             {"path", (home_.path() / "Downloads").string()},
                             {"include_patterns", {"*.pdf"}}}};
  ASSERT_TRUE(client.send_json({{"type", "save_folder_connectors"}, {"connectors", connectors}}));
  auto saved = client.receive_type("folder_connectors_saved");
  ASSERT_TRUE(saved) << service_->log();
  EXPECT_EQ((*saved)["success"], true);
  EXPECT_EQ((*saved)["connectors"], connectors);
  // The watcher stops once and starts a second time, and the config file on disk now holds the new
  // connectors.
  ASSERT_TRUE(wait_until([&] { return service_->log_count("File watcher started") == 2; }))
      << service_->log();
  EXPECT_EQ(service_->log_count("File watcher stopped"), 1u);
  EXPECT_NE(home_.read(".varnholt-config.json").find("downloads"), std::string::npos);
  // Drains every message until a quiet second passes, so later receives see only new pushes.
  while (client.receive(kQuiet)) {
  }  // the update that followed the save

  // The disabled Desktop is no longer heard.
  home_.write("Desktop/ignored.txt", "x\n");
  EXPECT_FALSE(client.receive(kNoPush));

  home_.write("Downloads/report.pdf", "%PDF\n");
  auto update = client.receive_type("update");
  ASSERT_TRUE(update) << service_->log();
  // Entries of every folder connector, Downloads included, are listed under the desktop key.
  EXPECT_EQ(listed(*update, "desktop"), std::vector<std::string>({"downloads:report.pdf"}));

  // The watch roots are watched again too.
  home_.write("Projects/tool/.in/task.md", "# Task\n");
  update = client.receive_type("update");
  ASSERT_TRUE(update) << service_->log();
  // at(0) throws instead of reading past an empty result.
  EXPECT_EQ(json_int(find_repos(*update, "tool").at(0).record, "pending_task_count", -1), 1);
}


// Status and notes written by hand into projects.json must survive two full scans, read back
// through the HTTP endpoint.
TEST_F(Scanning, StatusAndNotesEditedInTheRegistryFileLastAcrossFullScans) {
  repo("Projects/tool");
  start();
  const std::string file = "Dropbox/Apps/Ostrel/projects.json";
  // The initial scan wrote this file; tool is the only repository, hence the indexes 0 and 0.
  ojson registry = ojson::parse(home_.read(file));
  ojson& record = registry["projects"][0]["repos"][0];
  ASSERT_EQ(json_string(record, "repo_name"), "tool");
  record["status"] = "paused";
  record["notes"] = "call Ann";
  home_.write(file, registry.dump(2));

  // The first full scan reads the edit from the file; the next, which finds the file as the
  // service wrote it, keeps it too.
  for (int pass = 1; pass <= 2; ++pass) {
    const std::size_t before = service_->log_count("Scan complete");
    service_->signal(SIGUSR1);
    ASSERT_TRUE(wait_until([&] { return service_->log_count("Scan complete") > before; }))
        << service_->log();
    const HttpResult served = http_get(port_, "/projects.json");
    const ojson document = ojson::parse(served.body);
    auto found = find_repos(document, "tool");
    ASSERT_EQ(found.size(), 1u) << served.body;
    EXPECT_EQ(json_string(found[0].record, "status"), "paused") << "pass " << pass;
    EXPECT_EQ(json_string(found[0].record, "notes"), "call Ann") << "pass " << pass;
  }
  // The file the second scan wrote still holds the note.
  const ojson saved = ojson::parse(home_.read(file));
  EXPECT_EQ(json_string(saved["projects"][0]["repos"][0], "notes"), "call Ann");
}

}  // namespace
}  // namespace ostrel::test
