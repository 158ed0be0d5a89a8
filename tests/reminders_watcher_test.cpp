// Black-box tests of the reminders and the pause switches in the watcher: the real service in a
// temporary home, the snapshot files written as the syncer writes them, requests over the
// WebSocket, markers and task files checked on disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/process.h"
#include "tests/support/blackbox.h"

namespace ostrel::test {
namespace {

std::vector<std::string> titles(const ojson& push) {
  std::vector<std::string> out;
  // A reminder without a title gives "".
  for (const auto& r : push["reminders"]) out.push_back(r.value("title", ""));
  return out;
}

// Builds a snapshot in the syncer's shape; the extra "list" key lets a test check that unknown
// keys pass through to the pushes, and count is the number of entries.
std::string snapshot(const std::vector<std::pair<std::string, bool>>& reminders) {
  ojson list = ojson::array();
  for (const auto& [title, recurring] : reminders) {
    list.push_back({{"title", title}, {"is_recurring", recurring}, {"list", "Home"}});
  }
  return ojson{{"count", reminders.size()}, {"incomplete_reminders", list}}.dump();
}

// Each test builds its files first and then calls start(), which writes the watcher config, starts
// the service and reads the initial push into initial_.
class RemindersWatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    // 0 means no free port was found.
    port_ = free_port();
    ASSERT_NE(port_, 0);
    // repo_ is the folder holding CLAUDE.md; moves into it succeed, while elsewhere, which has
    // none, is refused.
    repo_ = home_.write("Dropbox/Acme/acme/CLAUDE.md", "# acme\n").parent_path();
    fs::create_directories(repo_ / ".in");
    fs::create_directories(home_.path() / "Dropbox" / "Apps" / "Ostrel");
    fs::create_directories(home_.path() / "elsewhere");
  }

  void start() {
    // Written at start so tests can lay down other files first; one watched folder and a
    // one-second debounce.
    home_.write(".varnholt-config.json",
                ojson{{"websocket_port", port_},
                      {"debounce_seconds", 1},
                      {"watch_dirs", {(home_.path() / "Dropbox").string()}}}
                    .dump());
    service_ = RunningProgram::start(built_program("watcher/varnholt-service"), home_);
    ASSERT_TRUE(service_);
    // The client connects only after the initial scan, so the initial push reflects the files
    // already on disk.
    ASSERT_TRUE(service_->wait_for_log("Initial scan complete")) << service_->log();
    ASSERT_TRUE(client_.connect(port_));
    auto initial = client_.receive_type("initial");
    ASSERT_TRUE(initial);
    initial_ = *initial;
  }

  ojson ask(const ojson& request, const std::string& reply_type) {
    // EXPECT rather than ASSERT, so a missing reply still returns an empty object and the test
    // goes on to report more.
    EXPECT_TRUE(client_.send_json(request));
    auto reply = client_.receive_type(reply_type);
    EXPECT_TRUE(reply) << request.dump() << "\n" << service_->log();
    return reply ? *reply : ojson::object();
  }

  fs::path home(const std::string& rel) const { return home_.path() / rel; }
  fs::path data(const std::string& name) const { return home("Dropbox/Apps/Ostrel/" + name); }

  TempHome home_;
  int port_ = 0;
  fs::path repo_;
  std::unique_ptr<RunningProgram> service_;
  WsClient client_;
  ojson initial_;
};

TEST_F(RemindersWatcher, PushesCarryTheSnapshotAndFollowItsChanges) {
  // With imports paused no trigger is written, and the initial push reports paused_reminders as
  // true.
  home_.write(".ostrel-pause-reminders", "");  // no import here: only the pushes are looked at
  home_.write("Dropbox/Apps/Ostrel/reminders-data.json",
              snapshot({{"Call the bank", false}, {"Water plants", true}, {"Pay rent", false}}));
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(initial_["reminder_count"], 3);
  EXPECT_EQ(titles(initial_),
            std::vector<std::string>({"Call the bank", "Water plants", "Pay rent"}));
  EXPECT_EQ(initial_["reminders"][0]["list"], "Home");  // further keys pass unchanged
  EXPECT_EQ(initial_["paused_reminders"], true);
  EXPECT_EQ(initial_["paused_inbox_routing"], false);

  // Replaced the way the syncer replaces it.
  home_.write("Dropbox/Apps/Ostrel/.reminders-data.json.tmp", snapshot({{"Pay rent", false}}));
  fs::rename(data(".reminders-data.json.tmp"), data("reminders-data.json"));
  auto update = client_.receive_type("update");
  ASSERT_TRUE(update) << service_->log();
  EXPECT_EQ((*update)["reminder_count"], 1);
  EXPECT_EQ(titles(*update), std::vector<std::string>({"Pay rent"}));

  // A file caught half-written: an empty list and an error line, never the older Markdown list.
  home_.write("Dropbox/Apps/Ostrel/reminders.md", "- Old one\n- Older one\n");
  // Writing reminders.md also causes an update; it is read and discarded here.
  client_.receive_type("update");
  // Truncated JSON, as a reader could catch it mid-write.
  home_.write("Dropbox/Apps/Ostrel/reminders-data.json", R"({"count": 5, "incomplete_remi)");
  update = client_.receive_type("update");
  ASSERT_TRUE(update) << service_->log();
  // Zero and an empty list, even though reminders.md still lists two items.
  EXPECT_EQ((*update)["reminder_count"], 0);
  EXPECT_TRUE((*update)["reminders"].empty());
  EXPECT_TRUE(service_->wait_for_log("Error reading reminders-data.json")) << service_->log();
}

TEST_F(RemindersWatcher, PauseSwitchesSetTheirMarkersAndThePushesShowThem) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Each switch names its request, its reply type, the marker file it keeps and the push key that
  // shows it.
  struct Switch {
    const char* request;
    const char* reply;
    const char* marker;
    const char* key;
  } switches[] = {
      {"set_pause_reminders", "pause_state_reminders", ".ostrel-pause-reminders",
       "paused_reminders"},
      {"set_pause_inbox_routing", "pause_state_inbox_routing", ".ostrel-pause-inbox-routing",
       "paused_inbox_routing"},
  };
  for (const Switch& s : switches) {
    // Twice each way: creating an existing marker keeps it, removing an absent one is no error.
    for (bool paused : {true, true, false, false}) {
      ojson reply = ask({{"type", s.request}, {"paused", paused}}, s.reply);
      EXPECT_EQ(reply["paused"], paused) << s.request;
      EXPECT_EQ(fs::exists(home(s.marker)), paused) << s.request;
      auto update = client_.receive_type("update");
      ASSERT_TRUE(update) << service_->log();
      EXPECT_EQ((*update)[s.key], paused) << s.request;
    }
  }
  // Markers made by hand show at the next push.
  home_.write(".ostrel-pause-inbox-routing", "");
  // Sent only to provoke a push; no snapshot file exists, so the reminder count is 0.
  ojson reply = ask({{"type", "set_pause_reminders"}, {"paused", true}}, "pause_state_reminders");
  EXPECT_EQ(reply["reminder_count"], 0);
  auto update = client_.receive_type("update");
  ASSERT_TRUE(update);
  EXPECT_EQ((*update)["paused_inbox_routing"], true);
}

TEST_F(RemindersWatcher, DroppedReminderBecomesATaskFileInTheProject) {
  // The user's own completion script records what it was given.
  fs::path script = home_.write(".claude/scripts/mark-reminder-complete.py",
                                "import sys, os\nopen(os.path.expanduser('~/completed.txt'), "
                                "'a').write(sys.argv[1] + '\\n')\n");
  ASSERT_NO_FATAL_FAILURE(start());
  // The file name drops ':', '/' and '?', giving "Call BobAlice.md", while the heading keeps the
  // title as given.
  const std::string title = "Call: Bob/Alice?";
  ojson reply = ask({{"type", "move_reminder_item"},
                     {"reminder_title", title},
                     {"target_project_path", repo_.string()}},
                    "move_reminder_item_result");
  EXPECT_EQ(reply["success"], true) << reply.dump();
  // The message names the project folder and its .in folder.
  EXPECT_EQ(reply["message"], "Moved reminder \"Call: Bob/Alice?\" to acme/.in/");
  EXPECT_EQ(read_file(repo_ / ".in" / "Call BobAlice.md"), "# Call: Bob/Alice?\n");
  // The user's script got the title unchanged as its first argument.
  EXPECT_EQ(read_file(home("completed.txt")), title + "\n");

  // The same title again never replaces the first file.
  reply = ask({{"type", "move_reminder_item"},
               {"reminder_title", title},
               {"target_project_path", repo_.string()}},
              "move_reminder_item_result");
  EXPECT_EQ(reply["success"], true);
  int files = 0;
  for (const auto& e : fs::directory_iterator(repo_ / ".in")) {
    // rfind from position 0 is a prefix test, so the second file, whatever its suffix, is counted.
    if (e.path().filename().string().rfind("Call BobAlice", 0) == 0) ++files;
  }
  EXPECT_EQ(files, 2);
  EXPECT_EQ(read_file(repo_ / ".in" / "Call BobAlice.md"), "# Call: Bob/Alice?\n");

  // Only into a project: a folder that is none, and one that does not exist, are refused.
  struct Refused {
    std::string target;
    std::string message;
  } refused[] = {
      {home("elsewhere").string(), "Not a known project: "},
      {home("missing").string(), "Target project path does not exist: "},
  };
  for (const auto& r : refused) {
    reply = ask({{"type", "move_reminder_item"},
                 {"reminder_title", "Sneaky"},
                 {"target_project_path", r.target}},
                "move_reminder_item_result");
    EXPECT_EQ(reply["success"], false);
    // Each refusal message is a fixed prefix followed by the path as requested.
    EXPECT_EQ(reply["message"], r.message + r.target);
  }
  // A refused move creates nothing on disk.
  EXPECT_FALSE(fs::exists(home("elsewhere/.in")));
  EXPECT_FALSE(fs::exists(home("missing")));
}

TEST_F(RemindersWatcher, ShippedCompletionScriptMarksTheToDoInTheFolder) {
  // No script of the user's own: the one shipped with the service completes the to-do.
  const fs::path todo = home_.write(
      "todos/home/t1.ics",
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VTODO\r\nUID:t1\r\n"
      "SUMMARY:Buy milk\\, oat\r\nX-KEEP:this\r\nSTATUS:NEEDS-ACTION\r\nEND:VTODO\r\n"
      "END:VCALENDAR\r\n");
  // This config points reminders_folder at the folder holding t1.ics.
  home_.write(".ostrel-config.json", ojson{{"reminders_folder", home("todos").string()}}.dump());
  ASSERT_NO_FATAL_FAILURE(start());
  // The request gives the title unescaped, while the .ics stores it with an escaped comma, and the
  // to-do is still found.
  ojson reply = ask({{"type", "move_reminder_item"},
                     {"reminder_title", "Buy milk, oat"},
                     {"target_project_path", repo_.string()}},
                    "move_reminder_item_result");
  EXPECT_EQ(reply["success"], true);
  const std::string text = read_file(todo);
  // NEEDS-ACTION is replaced by COMPLETED, and the neighbouring lines, X-KEEP included, are kept.
  EXPECT_NE(text.find("STATUS:COMPLETED\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("NEEDS-ACTION"), std::string::npos) << text;
  EXPECT_NE(text.find("SUMMARY:Buy milk\\, oat\r\nX-KEEP:this\r\n"), std::string::npos) << text;
  EXPECT_TRUE(service_->wait_for_log("Marked reminder 'Buy milk, oat' as complete"))
      << service_->log();
}

TEST_F(RemindersWatcher, ImportAsksTheMoverOnceAndPausedImportDoesNot) {
  ASSERT_NO_FATAL_FAILURE(start());
  const fs::path trigger = home(".ostrel-trigger");
  // A reply without a push: once it is here, the loop has finished what a push started.
  auto settle = [&] { ask({{"type", "save_reminders_config"}}, "reminders_config_saved"); };
  // One open and one repeating reminder; the log counts 1, so the repeating one is not imported.
  home_.write("Dropbox/Apps/Ostrel/reminders-data.json",
              snapshot({{"Call the bank", false}, {"Water plants", true}}));
  ASSERT_TRUE(client_.receive_type("update"));
  ASSERT_TRUE(wait_until([&] { return fs::exists(trigger); })) << service_->log();
  EXPECT_TRUE(service_->wait_for_log("Auto-importing 1 reminder(s)"));
  EXPECT_TRUE(client_.receive_type("update"));  // five seconds later

  // While the trigger waits for the mover, another change asks nothing more.
  home_.write("Dropbox/Apps/Ostrel/reminders-data.json",
              snapshot({{"Call the bank", false}, {"Pay rent", false}}));
  ASSERT_TRUE(client_.receive_type("update"));
  settle();
  // The settle reply means the change has been handled before the log is counted.
  EXPECT_EQ(service_->log_count("Auto-importing"), 1u);

  // Paused: no import, while "move all" still asks the mover.
  ask({{"type", "set_pause_reminders"}, {"paused", true}}, "pause_state_reminders");
  // Removed so that any new trigger can be told apart from the old one.
  fs::remove(trigger);
  home_.write("Dropbox/Apps/Ostrel/reminders-data.json", snapshot({{"Pay rent", false}}));
  ASSERT_TRUE(wait_until([&] { return service_->log_count("Reminders importing paused") == 1; }));
  ASSERT_TRUE(client_.receive_type("update"));  // the pause
  ASSERT_TRUE(client_.receive_type("update"));  // the file
  settle();
  EXPECT_FALSE(fs::exists(trigger));
  ojson reply = ask({{"type", "move_reminders_to_inbox"}}, "move_reminders_result");
  EXPECT_EQ(reply["success"], true);
  // Even while paused, "move all" reports success with moved at -1 and writes the trigger.
  EXPECT_EQ(reply["moved"], -1);
  EXPECT_TRUE(fs::exists(trigger));

  // Resuming imports at once when something waits.
  fs::remove(trigger);
  // The snapshot still holds "Pay rent", so resuming writes the trigger again.
  ask({{"type", "set_pause_reminders"}, {"paused", false}}, "pause_state_reminders");
  EXPECT_TRUE(wait_until([&] { return fs::exists(trigger); })) << service_->log();
}

TEST_F(RemindersWatcher, OldPauseMarkerIsMigratedOnceAtStart) {
  // The old single marker is replaced by both new markers and removed, with one log line.
  home_.write(".ostrel-pause", "");
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_TRUE(fs::exists(home(".ostrel-pause-reminders")));
  EXPECT_TRUE(fs::exists(home(".ostrel-pause-inbox-routing")));
  EXPECT_FALSE(fs::exists(home(".ostrel-pause")));
  EXPECT_EQ(service_->log_count("Migrated old .ostrel-pause to split pause files"), 1u);
  EXPECT_EQ(initial_["paused_reminders"], true);
  EXPECT_EQ(initial_["paused_inbox_routing"], true);
}

TEST_F(RemindersWatcher, RemindersSettingsAreStoredWhereTheirReadersLook) {
  home_.write(".ostrel-config.json",
              R"({"inbox_routing": {"enabled": false}, "refresh_interval": 60})");
  ASSERT_NO_FATAL_FAILURE(start());
  // An empty request changes nothing and reports what is stored.
  ojson reply = ask({{"type", "save_reminders_config"}}, "reminders_config_saved");
  EXPECT_EQ(reply["success"], true);
  // config is the watcher's reminders_connector section, empty here, while settings shows the
  // router's refresh_interval of 60.
  EXPECT_EQ(reply["config"], ojson::object());
  EXPECT_EQ(reply["settings"]["refresh_interval"], 60);

  // refresh_interval 1000 comes back as 300; the unknown import rule is dropped and "yes" is
  // stored as true.
  reply = ask({{"type", "save_reminders_config"},
               {"project_matching_only", true},
               {"refresh_interval", 1000},
               {"import_rules", {{"recurring", true}, {"made_up", true}, {"url", "yes"}}},
               {"reminders_folder", "~/todos"}},
              "reminders_config_saved");
  EXPECT_EQ(reply["success"], true) << reply.dump();
  // Only project_matching_only goes to the watcher config; reminders_folder goes to the router
  // config.
  EXPECT_EQ(reply["config"], ojson({{"project_matching_only", true}}));
  EXPECT_EQ(reply["settings"]["refresh_interval"], 300);
  EXPECT_EQ(reply["settings"]["import_rules"]["recurring"], true);
  EXPECT_EQ(reply["settings"]["import_rules"]["url"], true);
  EXPECT_FALSE(reply["settings"]["import_rules"].contains("made_up"));
  ojson router = ojson::parse(read_file(home(".ostrel-config.json")));
  EXPECT_EQ(router["inbox_routing"]["enabled"], false);  // the rest of the file stays
  EXPECT_EQ(router["reminders_folder"], "~/todos");
  ojson watcher = ojson::parse(read_file(home(".varnholt-config.json")));
  EXPECT_EQ(watcher["reminders_connector"]["project_matching_only"], true);

  reply = ask({{"type", "save_reminders_config"}, {"reminders_folder", "relative/path"}},
              "reminders_config_saved");
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["settings"]["reminders_folder"], "~/todos");
}


// The shipped completion script on its own: which to-do it marks, and what it leaves as it was.
TEST(CompletionScript, MarksTheFirstOpenToDoOfThatTitleAndNothingElse) {
  // The shipped script is run from the source tree named by this variable.
  const char* source = std::getenv("OSTREL_SOURCE_DIR");
  ASSERT_TRUE(source) << "OSTREL_SOURCE_DIR is not set";
  TempHome home;
  const std::string head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\n";
  const std::string tail = "END:VTODO\r\nEND:VCALENDAR\r\n";
  // A folded title, an alarm with its own status line, a repeating one, one already done.
  const fs::path folded = home.write(
      ".local/share/ostrel/reminders/home/a.ics",
      head + "UID:a\r\nSUMMARY:Buy\r\n  milk\r\nBEGIN:VALARM\r\nSTATUS:KEEP\r\nEND:VALARM\r\n" + tail);
  const fs::path repeating = home.write(".local/share/ostrel/reminders/home/b.ics",
                                        head + "UID:b\r\nSUMMARY:Water\r\nRRULE:FREQ=DAILY\r\n" + tail);
  const fs::path done = home.write(".local/share/ostrel/reminders/home/c.ics",
                                   head + "UID:c\r\nSUMMARY:Pay\r\nSTATUS:COMPLETED\r\n" + tail);
  // work.ics sits directly in the reminders folder, not in a list folder.
  const fs::path open = home.write(".local/share/ostrel/reminders/work.ics",
                                   head + "UID:d\r\nSUMMARY:Pay\r\n" + tail);
  struct Case {
    std::string title;
    int exit_code;
    fs::path changed;
  } cases[] = {{"Buy milk", 0, folded}, {"Water", 1, {}}, {"Pay", 0, open}, {"Nobody", 1, {}}};
  for (const Case& c : cases) {
    std::map<fs::path, std::string> before;
    // Re-read each round, so what an earlier case changed becomes the baseline for the next.
    for (const fs::path& f : {folded, repeating, done, open}) before[f] = read_file(f);
    ProcessOptions options;
    options.argv = {"python3", std::string(source) + "/scripts/mark-reminder-complete.py", c.title};
    options.env = {{"HOME", home.path().string()}};
    // Unsetting XDG_DATA_HOME makes the script use ~/.local/share, where the files were written.
    options.unset_env = {"XDG_DATA_HOME"};
    ProcessResult run = run_process(options);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.title << ": " << run.err;
    for (const auto& [file, text] : before) {
      if (file != c.changed) {
        EXPECT_EQ(read_file(file), text) << c.title << " " << file;
      }
    }
  }
  // After all cases the folded title and the alarm's status are unchanged, and a completed status
  // has been added.
  const std::string marked = read_file(folded);
  EXPECT_NE(marked.find("SUMMARY:Buy\r\n  milk\r\nBEGIN:VALARM\r\nSTATUS:KEEP\r\n"), std::string::npos)
      << marked;
  EXPECT_NE(marked.find("STATUS:COMPLETED\r\n"), std::string::npos) << marked;
  EXPECT_NE(read_file(open).find("STATUS:COMPLETED\r\n"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::test
