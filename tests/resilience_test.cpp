// Black-box tests of the watcher against hostile clients and damaged files: values nested far
// deeper than any stack, broken stored files, clients that never read, kills during writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/blackbox.h"

namespace ostrel::test {
namespace {

// Builds a JSON array nested the given number of levels deep, all openers first and then all
// closers, for example nested(3) gives "[[[]]]"; nested(200000) is 400000 characters long.
std::string nested(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

// Fixture giving each test its own home folder, a free port and a watched Projects folder, with
// helpers to start the service and open or probe client connections.
class Resilience : public ::testing::Test {
 protected:
  // The port is picked before any configuration is written, because config_text embeds it.
  void SetUp() override {
    port_ = free_port();
    // A zero port ends the test here, before anything is started.
    ASSERT_NE(port_, 0);
    projects_ = home_.path() / "Projects";
    fs::create_directories(projects_);
  }

  // Builds the configuration JSON; extra is spliced just before the closing brace, so it must
  // begin with a comma, as the folder_connectors text in the connector test does. With port 5000
  // and projects at /h/Projects and no extra, it gives {"websocket_port": 5000,
  // "debounce_seconds": 1, "watch_dirs": ["/h/Projects"]}.
  std::string config_text(const std::string& extra = "") const {
    return R"({"websocket_port": )" + std::to_string(port_) +
           R"(, "debounce_seconds": 1, "watch_dirs": [")" + projects_.string() + R"("])" + extra +
           "}";
  }

  // Starts the service on the configuration already in the home (written here when absent).
  void start() {
    // An existing file is left untouched, so a test can plant its own configuration first, and
    // later starts in the same test reuse whatever the previous run saved.
    if (!fs::exists(home_.path() / ".varnholt-config.json"))
      home_.write(".varnholt-config.json", config_text());
    service_ = RunningProgram::start(built_program("watcher/varnholt-service"), home_);
    ASSERT_TRUE(service_);
    // Blocks until the scan is logged, so callers connect only once the service is serving; on
    // failure the log is printed.
    ASSERT_TRUE(service_->wait_for_log("Initial scan complete")) << service_->log();
  }

  // A client counts as connected only once the first message it receives has type "initial".
  void connect(WsClient& client) {
    ASSERT_TRUE(client.connect(port_));
    auto initial = client.receive_json();
    ASSERT_TRUE(initial);
    ASSERT_EQ(json_string(*initial, "type"), "initial");
  }

  // The service still answers a plain request on a new connection.
  void expect_alive() {
    // Uses a fresh connection, so a client the service has closed or that is stuck cannot hide a
    // dead service.
    WsClient probe;
    ASSERT_TRUE(probe.connect(port_)) << service_->log();
    ASSERT_TRUE(probe.send_json({{"type", "get_inbox_organisation"}}));
    EXPECT_TRUE(probe.receive_type("inbox_organisation")) << service_->log();
  }

  // The service is started with this home, so every stored file the tests write or read lives
  // under it.
  TempHome home_;
  fs::path projects_;
  int port_ = 0;
  // Replaced on every start(), including after a kill or a termination within the same test.
  std::unique_ptr<RunningProgram> service_;
};

// Sends two requests whose values nest 200000 levels deep and expects a failure reply of the
// matching type for each, a log line about the depth, and a service that still answers.
TEST_F(Resilience, DeeplyNestedRequestValuesGetTheOperationsFailureReply) {
  fs::path repo = home_.write("Projects/app/CLAUDE.md", "# app\n").parent_path();
  start();
  WsClient client;
  connect(client);
  const std::string deep = nested(200000);
  struct Case {
    std::string message;
    std::string reply_type;
  };
  const std::vector<Case> cases = {
      {R"({"type": "set_project_tags", "project_path": ")" + repo.string() + R"(", "tags": )" +
           deep + "}",
       "set_project_tags_result"},
      {R"({"type": "set_inbox_excluded_patterns", "patterns": [)" + deep + "]}",
       "set_inbox_excluded_patterns_result"},
  };
  // The messages are sent raw with send rather than send_json, so the client never has to build
  // the nested value as a JSON object.
  for (const auto& c : cases) {
    ASSERT_TRUE(client.send(c.message)) << c.reply_type;
    auto reply = client.receive_type(c.reply_type);
    ASSERT_TRUE(reply) << c.reply_type << "\n" << service_->log();
    // The default of true means a reply that lacks "success" also fails this expectation.
    EXPECT_FALSE(json_bool(*reply, "success", true)) << c.reply_type;
  }
  EXPECT_TRUE(service_->wait_for_log("nests deeper than"));
  expect_alive();
}

// Plants history and registry files nested 200000 levels deep and checks that the start still
// completes, both load errors are logged, and requests are still answered.
TEST_F(Resilience, DeeplyNestedStoredFilesDoNotStopTheStart) {
  // (A configuration nested this deeply is read as broken, in the unit tests: here it would
  // take the port away.)
  const std::string deep = nested(200000);
  home_.write("Dropbox/Apps/Ostrel/projects.json", R"({"version": 2, "projects": )" + deep + "}");
  home_.write("Dropbox/Apps/Ostrel/projects-history.json",
              R"({"version": 1, "repos": {"x": {"history": )" + deep + "}}}");
  start();
  EXPECT_TRUE(service_->wait_for_log("Error loading history")) << service_->log();
  EXPECT_TRUE(service_->wait_for_log("Error loading projects")) << service_->log();
  expect_alive();
}

TEST_F(Resilience, AClientThatNeverReadsIsClosedOnceTooMuchWaitsForIt) {
  fs::path repo = home_.write("Projects/app/CLAUDE.md", "# app\n").parent_path();
  // The task is over 12 MiB (12 << 20 is 12582912 bytes of 'x' after the heading), so a dozen
  // unread answers pile up well over a hundred MiB.
  fs::path big = home_.write("Projects/app/.in/big.md", "# Big\n" + std::string(12 << 20, 'x'));
  start();
  WsClient slow;  // asks and asks, and never reads an answer
  ASSERT_TRUE(slow.connect(port_));
  WsClient steady;
  connect(steady);
  const ojson ask = {{"type", "read_task_content"}, {"task_path", big.string()}};
  // Runs at most 12 rounds and stops early once the service logs that data is waiting; in each
  // round the steady client must still get its own reply.
  for (int i = 0; i < 12 && service_->log_count("waiting to be sent") == 0; ++i) {
    // A failed send means the service has already closed the slow client, which is the outcome
    // being waited for.
    if (!slow.send_json(ask)) break;  // already closed
    ASSERT_TRUE(steady.send_json({{"type", "get_inbox_organisation"}}));
    ASSERT_TRUE(steady.receive_type("inbox_organisation")) << service_->log();
  }
  EXPECT_TRUE(service_->wait_for_log("MiB waiting to be sent")) << service_->log();
  EXPECT_TRUE(service_->wait_for_log("Client disconnected"));
  // The one that reads is still served, updates included.
  ASSERT_TRUE(steady.send_json({{"type", "rescan"}}));
  // A rescan must still push an update to the client that reads.
  EXPECT_TRUE(steady.receive_type("update")) << service_->log();
}

// Only a configuration is planted here; the service must exit on its own instead of starting a
// server on another port.
TEST_F(Resilience, APortOutsideTheRangeIsRefusedNotWrappedAround) {
  // 70099 would wrap around to 4563.
  home_.write(".varnholt-config.json", R"({"websocket_port": 70099, "watch_dirs": []})");
  service_ = RunningProgram::start(built_program("watcher/varnholt-service"), home_);
  ASSERT_TRUE(service_);
  // wait_exit yields the exit status; an empty result means the process never exited and the test
  // stops.
  auto status = service_->wait_exit();
  ASSERT_TRUE(status) << service_->log();
  EXPECT_NE(*status, 0);
  EXPECT_TRUE(service_->wait_for_log("port 70099 is not between 1 and 65535")) << service_->log();
  // A count of zero shows the server never got as far as listening.
  EXPECT_EQ(service_->log_count("WebSocket server running"), 0u);
}

TEST_F(Resilience, PathsWithANulAreRefusedNotCutShort) {
  fs::path repo = home_.write("Projects/app/CLAUDE.md", "# app\n").parent_path();
  start();
  WsClient client;
  connect(client);
  // Cut at the NUL, each of these would name the repository.
  const std::string cut = repo.string() + std::string(1, '\0') + "/../../..";
  // Each request names the repository with a NUL in its path and must get a reply with success
  // false.
  const std::vector<std::pair<ojson, std::string>> cases = {
      {{{"type", "set_project_tags"}, {"project_path", cut}, {"tags", {"Work"}}},
       "set_project_tags_result"},
      {{{"type", "detect_project_colours"}, {"project_path", cut}},
       "detect_project_colours_result"},
  };
  for (const auto& [message, reply_type] : cases) {
    ASSERT_TRUE(client.send_json(message));
    auto reply = client.receive_type(reply_type);
    ASSERT_TRUE(reply) << reply_type;
    EXPECT_FALSE(json_bool(*reply, "success", true)) << reply_type;
  }
  // Reorganising reports its refusal as one entry in an errors list rather than through a success
  // flag.
  ASSERT_TRUE(client.send_json({{"type", "reorganise_inbox"}, {"project_path", cut}}));
  auto reorganised = client.receive_type("reorganise_inbox_result");
  ASSERT_TRUE(reorganised);
  EXPECT_EQ((*reorganised)["errors"].size(), 1u);
}

// Kills the service in the middle of a run of writes: screenshots saved as tasks, each written
// into a folder of its own, and configuration saves.
TEST_F(Resilience, KillsDuringWritesLeaveNoHalfWrittenTaskOrConfiguration) {
  fs::path repo = home_.write("Projects/app/CLAUDE.md", "# app\n").parent_path();
  fs::create_directories(repo / ".in");
  const std::string image(2 * 1024 * 1024, 'A');  // base64 of 1.5 MB
  // Three rounds, each starting the service, queueing six image tasks and six configuration saves,
  // then killing it.
  for (int kill = 0; kill < 3; ++kill) {
    start();
    WsClient client;
    connect(client);
    for (int i = 0; i < 6; ++i) {
      ASSERT_TRUE(client.send_json({{"type", "create_inbox_item"},
                                    {"project_path", repo.string()},
                                    {"title", "Shot " + std::to_string(kill)},
                                    {"image_data", image}}));
      ASSERT_TRUE(client.send_json({{"type", "set_inbox_excluded_patterns"},
                                    {"patterns", {".*", "kill-" + std::to_string(i)}}}));
    }
    // Waits up to 60 seconds for the first task to finish, so the kill lands while later writes
    // are still queued or under way.
    ASSERT_TRUE(client.receive_type("create_inbox_item_result", 60s)) << service_->log();
    service_->signal(SIGKILL);
    ASSERT_TRUE(service_->wait_exit());

    for (const auto& entry : fs::directory_iterator(repo / ".in")) {
      std::string name = entry.path().filename().string();
      // Hidden folders are skipped; any visible task folder must already hold its README.md.
      if (entry.is_directory() && name[0] != '.') {
        EXPECT_TRUE(fs::exists(entry.path() / "README.md")) << name << " after kill " << kill;
      }
    }
    // The configuration must still parse after every kill, whichever save was cut short.
    EXPECT_TRUE(parse_json(home_.read(".varnholt-config.json"))) << "after kill " << kill;
  }

  // What the kills cut short is hidden, and cleared away at the next start once it is stale.
  std::vector<fs::path> leftovers;
  // Collects every file left with a .tmp- or .building- name in the home and in the inbox.
  for (const fs::path& dir : {home_.path(), repo / ".in"}) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      std::string name = entry.path().filename().string();
      if (name.find(".tmp-") != std::string::npos || name.find(".building-") != std::string::npos)
        leftovers.push_back(entry.path());
    }
  }
  // A hand-planted temporary file is added, so the cleanup is checked even if the kills left none
  // behind.
  fs::path planted = home_.write(".varnholt-config.json.tmp-0123456789ab", "{");
  leftovers.push_back(planted);
  // This one keeps its fresh timestamp and is never aged, so it must survive the next start.
  fs::path young = home_.write(".projects.json.tmp-0123456789ab", "{");
  for (const auto& p : leftovers)
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(5));
  start();
  // The restart must have removed every aged leftover.
  for (const auto& p : leftovers) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(young));
  expect_alive();
}

// Plants a registry file cut off mid-key and checks that the service rewrites a readable one that
// keeps the paused status and the notes, and sets the broken original aside.
TEST_F(Resilience, ABrokenRegistryFileIsKeptAndItsStatusesAndNotesSurvive) {
  fs::path repo = home_.write("Projects/app/CLAUDE.md", "# app\n").parent_path();
  // The registry file of an earlier run, cut short by a damaged disk.
  const std::string broken =
      R"({"version": 2, "projects": [{"project_id": "app", "repos": [{"path": ")" + repo.string() +
      R"(", "status": "paused", "notes": "call Ann", "repo_na)";
  fs::path file = home_.write("Dropbox/Apps/Ostrel/projects.json", broken);
  start();
  // The service must have saved a registry that parses, in place of the broken one.
  auto saved = parse_json(home_.read("Dropbox/Apps/Ostrel/projects.json"));
  ASSERT_TRUE(saved) << service_->log();
  const ojson& record = (*saved)["projects"][0]["repos"][0];
  EXPECT_EQ(json_string(record, "status"), "paused");
  EXPECT_EQ(json_string(record, "notes"), "call Ann");
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    // Copies are recognised by the projects.json.corrupt- prefix; exactly one must exist and hold
    // the broken bytes unchanged.
    if (e.path().filename().string().starts_with("projects.json.corrupt-"))
      kept.push_back(e.path().filename().string());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(home_.read("Dropbox/Apps/Ostrel/" + kept[0]), broken);
  EXPECT_TRUE(service_->wait_for_log("Kept the unreadable"));
}

// Saves four connectors, for the whole disk, the home, the key folder and the Desktop, and expects
// the first three to be disabled and item operations to stay within the one that is left.
TEST_F(Resilience, AFolderConnectorCannotOpenTheDiskToItemOperations) {
  fs::path key = home_.write(".ssh/id_rsa", "PRIVATE KEY\n");
  fs::path bashrc = home_.write(".bashrc", "# mine\n");
  fs::path note = home_.write("Desktop/note.txt", "hello\n");
  start();
  WsClient client;
  connect(client);
  const std::string h = home_.path().string();
  ojson sent = ojson::array();
  for (const auto& [id, path] : std::vector<std::pair<std::string, std::string>>{
           {"disk", "/"}, {"home", h}, {"keys", h + "/.ssh"}, {"desk", h + "/Desktop"}})
    sent.push_back({{"id", id}, {"path", path}, {"enabled", true}});
  ASSERT_TRUE(client.send_json({{"type", "save_folder_connectors"}, {"connectors", sent}}));
  auto saved = client.receive_type("folder_connectors_saved");
  ASSERT_TRUE(saved) << service_->log();
  // One refused connector makes the whole reply report failure, though the rest are still
  // returned.
  EXPECT_FALSE(json_bool(*saved, "success", true));
  EXPECT_NE(json_string(*saved, "error").find("'disk' is disabled"), std::string::npos);
  std::vector<bool> enabled;
  for (const auto& c : (*saved)["connectors"]) enabled.push_back(json_bool(c, "enabled", true));
  // The order matches what was sent: disk, home and keys disabled, desk enabled.
  EXPECT_EQ(enabled, (std::vector<bool>{false, false, false, true}));
  // Waits for a second watcher start after the save, so the requests below run against the new
  // connector set.
  ASSERT_TRUE(wait_until([&] { return service_->log_count("File watcher started") == 2; }));

  auto ask = [&](const ojson& request, const std::string& reply_type) {
    EXPECT_TRUE(client.send_json(request));
    auto reply = client.receive_type(reply_type);
    EXPECT_TRUE(reply) << reply_type;
    // Unlike the checks above, a missing "success" counts as failure here.
    return reply ? json_bool(*reply, "success", false) : false;
  };
  auto read = [&](const std::string& path) {
    return ask({{"type", "read_task_content"}, {"task_path", path}}, "read_task_content_result");
  };
  // Neither a system file nor the key may be read through the disabled connectors.
  EXPECT_FALSE(read("/etc/passwd"));
  EXPECT_FALSE(read(key.string()));
  EXPECT_FALSE(
      ask({{"type", "save_task_content"}, {"task_path", bashrc.string()}, {"content", "x"}},
          "save_task_content_result"));
  EXPECT_FALSE(
      ask({{"type", "delete_task_item"}, {"item_path", key.string()}}, "delete_task_item_result"));
  EXPECT_TRUE(read(note.string()));  // the allowed connector works
  // The refused save and delete must leave both files as they were.
  EXPECT_EQ(home_.read(".bashrc"), "# mine\n");
  EXPECT_TRUE(fs::exists(key));

  // Stored by hand, the same connector stays in the file but disabled, with a log line.
  service_->signal(SIGTERM);
  ASSERT_TRUE(service_->wait_exit());
  // Writes the disk connector straight into the configuration, bypassing the save message.
  home_.write(".varnholt-config.json",
              config_text(R"(, "folder_connectors": [{"id": "disk", "path": "/"}])"));
  start();
  EXPECT_TRUE(service_->wait_for_log("Folder connector 'disk' is disabled: /")) << service_->log();
  WsClient again;
  connect(again);
  ASSERT_TRUE(again.send_json({{"type", "read_task_content"}, {"task_path", "/etc/passwd"}}));
  auto refused = again.receive_type("read_task_content_result");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(json_bool(*refused, "success", true));
  // The connector stays in the stored file, with its "/" path, and is only disabled in use.
  EXPECT_NE(home_.read(".varnholt-config.json").find(R"("path": "/")"), std::string::npos);
}

// Checks that connector lists too deep or too wide are refused without touching the configuration,
// and that unknown nested fields are dropped so a saved list stays small.
TEST_F(Resilience, SavedConnectorListsKeepTheirShapeAndStaySmall) {
  start();
  WsClient client;
  connect(client);
  const std::string config_before = home_.read(".varnholt-config.json");
  // Nested as deeply as a message may be, and wide: pretty-printed, such a list grew to hundreds
  // of megabytes.
  std::string wide = "[";
  // Two hundred arrays 28 levels deep, joined by commas: 200 × 56 characters plus 199 separators
  // and the brackets makes 11600 characters, 29 levels deep in all.
  for (int i = 0; i < 200; ++i) wide += (i ? ", " : "") + nested(28);
  wide += "]";
  // The same wide value is refused as the list itself and as a known field of a connector.
  const std::vector<std::string> refused = {
      R"({"type": "save_folder_connectors", "connectors": )" + nested(200000) + "}",
      R"({"type": "save_folder_connectors", "connectors": )" + wide + "}",
      R"({"type": "save_folder_connectors", "connectors": [{"id": "a", "enabled": )" + wide + "}]}",
  };
  for (const auto& message : refused) {
    ASSERT_TRUE(client.send(message));
    auto reply = client.receive_type("folder_connectors_saved");
    ASSERT_TRUE(reply) << service_->log();
    EXPECT_FALSE(json_bool(*reply, "success", true));
    EXPECT_FALSE(json_string(*reply, "error").empty());
  }
  // None of the refused saves may change the stored configuration, byte for byte.
  EXPECT_EQ(home_.read(".varnholt-config.json"), config_before);

  // Unknown nested values are dropped, so what is stored stays small.
  ASSERT_TRUE(client.send(R"({"type": "save_folder_connectors", "connectors": [{"id": "a", "x": )" +
                          wide + "}]}"));
  auto saved = client.receive_type("folder_connectors_saved");
  ASSERT_TRUE(saved);
  EXPECT_TRUE(json_bool(*saved, "success", false)) << dump_message(*saved);
  // The unknown "x" field is dropped and only the id is kept.
  EXPECT_EQ((*saved)["connectors"], ojson::array({{{"id", "a"}}}));
  // The stored configuration must stay under 4096 bytes.
  EXPECT_LT(home_.read(".varnholt-config.json").size(), 4096u);
}

// A folder in an inbox swapped for a link to a folder outside, over and over, while a client
// reads, saves and closes the task inside: what was checked must be what is acted on.
TEST_F(Resilience, SwappingAFolderForALinkNeverCarriesAnItemOperationOutside) {
  // The same task names exist inside the inbox and in a folder outside the home's Projects, so any
  // operation that follows a link lands on a file holding SECRET.
  fs::path repo = home_.write("Projects/app/CLAUDE.md", "# app\n").parent_path();
  fs::path sub = repo / ".in" / "sub";
  fs::path outside = home_.path() / "outside" / "sub";
  // One close request is sent per round for the first 60 rounds, one per planted close file.
  constexpr int kCloses = 60;
  home_.write("Projects/app/.in/sub/task.md", "# Inside\n");
  home_.write("outside/sub/task.md", "SECRET\n");
  for (int i = 0; i < kCloses; ++i) {
    home_.write("Projects/app/.in/sub/close-" + std::to_string(i) + ".md", "# Inside\n");
    home_.write("outside/sub/close-" + std::to_string(i) + ".md", "SECRET\n");
  }
  start();
  WsClient client;
  connect(client);

  std::atomic<bool> stop{false};
  // Over and over: moves the real folder aside, puts a link to the outside folder in its place,
  // removes the link and moves the real folder back, so sub is by turns missing, a link or the
  // real folder.
  std::thread swapper([&] {
    fs::path real = repo / ".in" / "sub-real";
    while (!stop) {
      ::rename(sub.c_str(), real.c_str());
      ::symlink(outside.c_str(), sub.c_str());
      ::unlink(sub.c_str());
      ::rename(real.c_str(), sub.c_str());
    }
  });
  auto ask = [&](const ojson& request, const std::string& reply_type) {
    EXPECT_TRUE(client.send_json(request));
    auto reply = client.receive_type(reply_type);
    EXPECT_TRUE(reply) << reply_type;
    // A missing reply yields an empty object, so the loop goes on and that round counts as no
    // leak.
    return reply.value_or(ojson::object());
  };
  const std::string task = (sub / "task.md").string();
  int leaks = 0;
  // Three hundred rounds of read and save, with a close added in the first 60 rounds.
  for (int i = 0; i < 300; ++i) {
    ojson read =
        ask({{"type", "read_task_content"}, {"task_path", task}}, "read_task_content_result");
    // A read that returns the outside text means the checked path and the file opened differed.
    if (json_string(read, "content").find("SECRET") != std::string::npos) ++leaks;
    ask({{"type", "save_task_content"}, {"task_path", task}, {"content", "saved\n"}},
        "save_task_content_result");
    if (i < kCloses) {
      ask({{"type", "delete_task_item"},
           {"item_path", (sub / ("close-" + std::to_string(i) + ".md")).string()}},
          "delete_task_item_result");
    }
  }
  stop = true;
  swapper.join();

  // No read leaked, and every file outside still holds its original text after the saves and
  // closes.
  EXPECT_EQ(leaks, 0);
  EXPECT_EQ(home_.read("outside/sub/task.md"), "SECRET\n");
  for (int i = 0; i < kCloses; ++i) {
    std::string name = "close-" + std::to_string(i) + ".md";
    EXPECT_EQ(home_.read("outside/sub/" + name), "SECRET\n") << name;
  }
  // No file under the repository may hold the outside text, so nothing was carried in through the
  // link.
  for (const auto& entry : fs::recursive_directory_iterator(repo)) {
    if (entry.is_regular_file()) {
      EXPECT_NE(home_.read(fs::relative(entry.path(), home_.path())), "SECRET\n") << entry.path();
    }
  }
}

}  // namespace
}  // namespace ostrel::test
