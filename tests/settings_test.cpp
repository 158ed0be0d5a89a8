// Black-box tests of the settings, service-control, memory, benchmark and feedback messages: the
// real watcher copied into a temporary service folder (so scripts, results and feedback notes
// land there), a temporary home, and a stand-in `systemctl` on PATH that keeps one unit's state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/process.h"
#include "tests/support/blackbox.h"

namespace ostrel::test {
namespace {

// Reads OSTREL_SOURCE_DIR; when it is unset the empty path makes SetUp's copies resolve
// "scripts/..." against the current working folder.
fs::path source_dir() {
  const char* dir = std::getenv("OSTREL_SOURCE_DIR");
  return dir ? fs::path(dir) : fs::path();
}

// Keeps the router unit's state in $HOME/unit-state ("active", "inactive", "failed"); "nobus"
// there answers like a machine without a user systemd. Every call is appended to
// $HOME/systemctl-calls.txt.
constexpr const char* kStandInSystemctl = R"(#!/bin/sh
echo "$@" >> "$HOME/systemctl-calls.txt"
state=$(cat "$HOME/unit-state" 2>/dev/null || echo inactive)
if [ "$state" = nobus ]; then echo "Failed to connect to bus: No medium found" >&2; exit 1; fi
case "$2" in
  is-active) echo "$state"; [ "$state" = active ] && exit 0; exit 3 ;;
  start|restart) echo active > "$HOME/unit-state" ;;
  stop) echo inactive > "$HOME/unit-state" ;;
esac
exit 0
)";

// Fixture for one watcher per test: SetUp builds the home, the service folder and the config, then
// each test calls start() before any ask() or status(), since those need the connection start()
// opens.
class Settings : public ::testing::Test {
 protected:
  // A fatal ASSERT here ends SetUp, and Google Test then does not run the test body.
  void SetUp() override {
    // The port is only known to be free at this moment; it is written into the config so the
    // watcher listens on it.
    port_ = free_port();
    ASSERT_NE(port_, 0);
    svc_ = home_.path() / "svc";
    fs::create_directories(svc_ / "scripts");
    // Later checks look for scripts, benchmark results and feedback notes under svc, so the
    // watcher must run from this copy rather than from the build folder.
    fs::copy_file(built_program("watcher/varnholt-service"), svc_ / "varnholt-service");
    home_.write("svc/marketing/index.html", "<html></html>");
    fs::copy(source_dir() / "scripts" / "manage-service.sh",
             svc_ / "scripts" / "manage-service.sh");
    // The systemd folder goes beside manage-service.sh because the install tests run that script
    // from svc.
    fs::copy(source_dir() / "scripts" / "systemd", svc_ / "scripts" / "systemd");
    // The systemctl script comes first on PATH (see path_env), so every service call the watcher
    // makes lands in it instead of the machine's manager.
    executable(home_.write("bin/systemctl", kStandInSystemctl));
    // No router process, whatever else runs on the machine (other tests start routers).
    executable(home_.write("bin/pgrep", "#!/bin/sh\nexit 1\n"));
    // Only Projects is watched at first. The connector tokens share the prefix "secret-", which
    // the round-trip test searches replies and logs for. The ignored project is read back by
    // get_settings.
    home_.write(".varnholt-config.json", R"({"websocket_port": )" + std::to_string(port_) +
                                             R"(, "watch_dirs": [")" +
                                             (home_.path() / "Projects").string() +
                                             R"("], "reminders_connector": {"enabled": true},
                     "notion_connector": {"enabled": true, "token": "secret-notion-token"},
                     "notion_api_url": "http://127.0.0.1:9", "gmail_api_url": "http://127.0.0.1:9",
                     "gmail_connector": {"enabled": true, "token": "secret-gmail-token"},
                     "ignored_projects": [{"name": "old", "path": "/somewhere/old"}]})");
  }

  // fs::permissions replaces the mode by default, so the file ends with owner read, write and
  // execute only, which is enough to run the scripts.
  void executable(const fs::path& p) { fs::permissions(p, fs::perms::owner_all); }

  // The home's bin folder goes first so its systemctl and pgrep shadow any of the same name later
  // on PATH.
  std::string path_env() const { return (home_.path() / "bin").string() + ":" + getenv("PATH"); }

  // Waits for the initial-scan log line before connecting, so the "initial" message already
  // reflects the scan. Callers wrap this in ASSERT_NO_FATAL_FAILURE because a failed ASSERT here
  // only returns from this helper.
  void start() {
    service_ =
        RunningProgram::start({svc_ / "varnholt-service", home_.path(), {{"PATH", path_env()}}});
    ASSERT_TRUE(service_);
    ASSERT_TRUE(service_->wait_for_log("Initial scan complete")) << service_->log();
    ASSERT_TRUE(client_.connect(port_));
    initial_ = client_.receive_type("initial");
    ASSERT_TRUE(initial_);
  }

  // Waits up to 30 s for a reply of `reply_type`, passing over other messages such as updates. On
  // timeout it records the request and the service log as a failure and returns an empty object,
  // so the caller's lookups see null instead of crashing.
  ojson ask(const ojson& request, const std::string& reply_type) {
    EXPECT_TRUE(client_.send_json(request));
    auto reply = client_.receive_type(reply_type, std::chrono::seconds(30));
    EXPECT_TRUE(reply) << request.dump() << "\n" << service_->log();
    return reply ? *reply : ojson::object();
  }

  // Sends a new get_settings every time, so the status reflects unit-state as it is at this call.
  ojson status() { return ask({{"type", "get_settings"}}, "settings")["service_status"]; }
  // The systemctl script reads this file on every call, so a new state takes effect at the next
  // status or control request without a restart.
  void unit_state(const std::string& s) { home_.write("unit-state", s); }
  // Every argument list passed to the systemctl script, one per line; "" before the first call.
  std::string calls() const { return home_.read("systemctl-calls.txt"); }

  TempHome home_;
  int port_ = 0;
  fs::path svc_;
  std::unique_ptr<RunningProgram> service_;
  WsClient client_;
  std::optional<ojson> initial_;
};

// The log's first line carries the sync; last_sync must be that line's timestamp prefix, not the
// later routing line's.
TEST_F(Settings, RouterStatusIsTheUnitsActiveState) {
  home_.write("ostrel.log",
              "2026-01-02 03:04:05,678 - INFO - Sync complete\n"
              "2026-01-02 03:05:00,000 - INFO - File routing complete\n");
  ASSERT_NO_FATAL_FAILURE(start());
  // With "nobus" the script exits 1 with a bus error. That is the only case where the unit is not
  // controllable and a reason is expected.
  struct Case {
    const char* state;
    bool running;
    bool controllable;
  } cases[] = {{"active", true, true},
               {"inactive", false, true},
               {"failed", false, true},  // loaded, but its process is gone
               {"nobus", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    unit_state(c.state);
    ojson s = status();
    EXPECT_EQ(s["running"], c.running) << s.dump();
    EXPECT_EQ(s["service_label"], "com.quillfen.ostrel");
    EXPECT_EQ(s["last_sync"], "2026-01-02 03:04:05,678");
    EXPECT_EQ(s["controllable"], c.controllable);
    // "reason" must appear exactly when the unit cannot be controlled.
    EXPECT_EQ(s.contains("reason"), !c.controllable) << s.dump();
  }
  // The status check must have asked the user manager for is-active on the router unit.
  EXPECT_NE(calls().find("--user is-active com.quillfen.ostrel.service"), std::string::npos);

  // A systemctl that answers nothing understood: the check itself failed.
  home_.write("bin/systemctl", "#!/bin/sh\necho 'Assertion failed' >&2\nexit 1\n");
  // The new script answers nothing the watcher understands, so even with the same ostrel.log the
  // status carries an error and no last_sync.
  ojson s = status();
  EXPECT_EQ(s["running"], false);
  EXPECT_TRUE(s["last_sync"].is_null());
  EXPECT_TRUE(s.contains("error")) << s.dump();
  // Polls the log because the error line need not be written before the reply.
  EXPECT_TRUE(service_->wait_for_log("Error checking Ostrel service status: "));
}

TEST_F(Settings, ServiceControlRunsTheScriptAndRereadsTheStatus) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Starting from inactive makes each case's running_after follow from the script: start and
  // restart write active, and stop writes inactive.
  unit_state("inactive");
  struct Case {
    const char* action;
    bool running_after;
    const char* message;
  } cases[] = {{"start", true, "Ostrel service started"},
               {"restart", true, "Ostrel service restarted"},
               {"stop", false, "Ostrel service stopped"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    ojson r = ask({{"type", "service_control"}, {"action", c.action}}, "service_control_result");
    std::vector<std::string> keys;
    // The keys are collected in iteration order, so the order of the reply's fields is part of
    // what is checked.
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "timestamp", "service_status", "success",
                                              "message", "action"}));
    EXPECT_EQ(r["success"], true) << r.dump();
    EXPECT_EQ(r["message"], c.message);
    EXPECT_EQ(r["action"], c.action);
    EXPECT_EQ(r["service_status"]["running"], c.running_after);
    // The watcher must have passed the action through to the user manager for the router unit.
    EXPECT_NE(calls().find(std::string("--user ") + c.action + " com.quillfen.ostrel.service"),
              std::string::npos)
        << calls();
  }

  // An unknown action is refused with no "action" field, but the reply still carries the unit's
  // status (inactive after the stop above).
  ojson r = ask({{"type", "service_control"}, {"action", "reload"}}, "service_control_result");
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(r["message"], "Invalid action: reload");
  EXPECT_FALSE(r.contains("action"));
  EXPECT_EQ(r["service_status"]["running"], false);

  // No user systemd: a clear failure, never a silent success.
  unit_state("nobus");
  // With no user manager the start must fail with a readable message, and the status must say the
  // unit cannot be controlled.
  r = ask({{"type", "service_control"}, {"action", "start"}}, "service_control_result");
  EXPECT_EQ(r["success"], false);
  EXPECT_NE(r["message"].get<std::string>().find("No user service manager runs here"),
            std::string::npos)
      << r.dump();
  EXPECT_EQ(r["service_status"]["controllable"], false);

  // unit-state still reads "nobus" here, yet the exact message is about the missing script, so
  // that check decides the reply first.
  fs::remove(svc_ / "scripts" / "manage-service.sh");
  r = ask({{"type", "service_control"}, {"action", "start"}}, "service_control_result");
  EXPECT_EQ(r["message"], "manage-service.sh not found");
}

TEST_F(Settings, SettingsRoundTripKeepsUnknownKeysAndNoSecrets) {
  // The file holds keys that the save request below does not send; the round trip must keep them.
  home_.write(".ostrel-config.json", R"({"ollama": {"model": "llama3"}, "filename": "r.md"})");
  ASSERT_NO_FATAL_FAILURE(start());
  // Only refresh_interval is sent; the file then keeps ollama and filename and gains an
  // output_folder defaulting to the home's Desktop.
  ojson saved =
      ask({{"type", "save_settings"}, {"settings", {{"refresh_interval", 60}}}}, "settings_saved");
  EXPECT_EQ(saved["success"], true);
  EXPECT_EQ(saved["message"], "Settings saved");
  ojson file = ojson::parse(home_.read(".ostrel-config.json"));
  EXPECT_EQ(file["ollama"], ojson({{"model", "llama3"}}));
  EXPECT_EQ(file["refresh_interval"], 60);
  EXPECT_EQ(file["filename"], "r.md");
  EXPECT_EQ(file["output_folder"], (home_.path() / "Desktop").string());

  // These two switches are stored in .varnholt-config.json, not in the settings file written
  // above.
  EXPECT_EQ(ask({{"type", "set_menu_bar_visibility"}, {"visible", false}},
                "set_menu_bar_visibility_result")["visible"],
            false);
  EXPECT_EQ(ask({{"type", "set_open_folder_on_move"}, {"enabled", true}},
                "set_open_folder_on_move_result")["enabled"],
            true);
  ojson config = ojson::parse(home_.read(".varnholt-config.json"));
  EXPECT_EQ(config["show_menu_bar_icon"], false);
  EXPECT_EQ(config["open_folder_on_move"], true);

  ojson s = ask({{"type", "get_settings"}}, "settings");
  EXPECT_EQ(s["settings"]["refresh_interval"], 60);
  EXPECT_EQ(s["settings"]["ollama"], ojson({{"model", "llama3"}}));
  // reminders_connector comes from .varnholt-config.json, yet get_settings reports it inside
  // "settings".
  EXPECT_EQ(s["settings"]["reminders_connector"], ojson({{"enabled", true}}));
  EXPECT_EQ(s["menu_bar_visible"], false);
  EXPECT_EQ(s["open_folder_on_move"], true);
  EXPECT_EQ(s["gmail_connector"]["enabled"], true);
  EXPECT_EQ(s["ignored_projects"][0]["path"], "/somewhere/old");
  EXPECT_EQ(s["inbox_filters_path"], (home_.path() / ".claude" / "inbox-filters.yaml").string());
  // The connectors are reported (gmail_connector shows enabled), but no token text may appear
  // anywhere in the dumped reply.
  EXPECT_EQ(s.dump().find("secret-"), std::string::npos) << s.dump();

  // A settings file that cannot be read is neither replaced nor reported as saved.
  fs::remove(home_.path() / ".ostrel-config.json");
  // A folder in place of the file makes reading fail; the save must then report failure with a
  // non-empty message and a timestamp.
  fs::create_directories(home_.path() / ".ostrel-config.json");
  saved =
      ask({{"type", "save_settings"}, {"settings", {{"refresh_interval", 5}}}}, "settings_saved");
  EXPECT_EQ(saved["success"], false);
  EXPECT_FALSE(saved["message"].get<std::string>().empty());
  EXPECT_TRUE(saved.contains("timestamp"));
  // The tokens must not reach the service's log either.
  EXPECT_EQ(service_->log().find("secret-"), std::string::npos);
}

// True when an "update" naming the repository `name` (or, with `present` false, one without it)
// arrives within 30 seconds.
bool update_shows(WsClient& client, const std::string& name, bool present) {
  // Each poll waits up to 1 s for one update and discards it when it does not match. So the first
  // update whose contents agree with `present` ends the wait, within 30 s in all.
  return wait_until(
      [&] {
        auto update = client.receive_type("update", std::chrono::seconds(1));
        if (!update) return false;
        bool found = false;
        for (const ojson& group : (*update)["projects"]) {
          // `found` becomes true when any repo in any project group has that repo_name.
          for (const ojson& repo : group["repos"]) found |= json_string(repo, "repo_name") == name;
        }
        return found == present;
      },
      std::chrono::seconds(30));
}

TEST_F(Settings, WatchedFoldersAreCheckedSavedScannedAndWatched) {
  home_.write("Projects/gamma/CLAUDE.md", "# gamma\n");
  home_.write("Work/alpha/CLAUDE.md", "# alpha\n");
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string projects = (home_.path() / "Projects").string();
  const std::string work = (home_.path() / "Work").string();
  auto set = [&](const std::vector<std::string>& dirs) {
    return ask({{"type", "set_watch_dirs"}, {"watch_dirs", dirs}}, "set_watch_dirs_result");
  };
  // Reads watch_dirs straight from the config file, to check what was saved rather than what was
  // replied.
  auto stored = [&] { return ojson::parse(home_.read(".varnholt-config.json"))["watch_dirs"]; };

  // "~/Work/" is expected back as <home>/Work, with "~" expanded and the trailing slash dropped.
  // Each entry is reported with an "exists" flag.
  ojson r = set({projects, "~/Work/"});
  EXPECT_EQ(r["success"], true) << r.dump();
  const ojson both = {{{"path", projects}, {"exists", true}}, {{"path", work}, {"exists", true}}};
  EXPECT_EQ(r["watch_dirs"], both);
  EXPECT_EQ(stored(), ojson({projects, work}));
  EXPECT_EQ(ask({{"type", "get_settings"}}, "settings")["watch_dirs"], both);
  // alpha existed under Work before the change, so seeing it shows the newly added folder was
  // scanned.
  EXPECT_TRUE(update_shows(client_, "alpha", true)) << service_->log();
  // Watched from now on, not only scanned once.
  home_.write("Work/beta/CLAUDE.md", "# beta\n");
  EXPECT_TRUE(update_shows(client_, "beta", true)) << service_->log();

  // Each refusal must name the problem and leave both the reply's list and the stored list as they
  // were. work + "/" counts as a duplicate once the trailing slash is dropped.
  struct Refusal {
    std::vector<std::string> dirs;
    const char* error_part;
  } refusals[] = {
      {{projects, work, "~/Nowhere"}, "Folder not found: "},
      {{projects, work, work + "/"}, "Already watched: "},
      {{projects, "relative/path"}, "full path"},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.error_part);
    r = set(c.dirs);
    EXPECT_EQ(r["success"], false);
    EXPECT_NE(json_string(r, "error").find(c.error_part), std::string::npos) << r.dump();
    EXPECT_EQ(r["watch_dirs"], both);
    EXPECT_EQ(stored(), ojson({projects, work}));
  }
  // A watch_dirs value that is not a list is refused as well.
  r = ask({{"type", "set_watch_dirs"}, {"watch_dirs", "not a list"}}, "set_watch_dirs_result");
  EXPECT_EQ(r["success"], false);

  // Dropping Projects must take gamma out of the next updates.
  r = set({work});
  EXPECT_EQ(r["success"], true) << r.dump();
  EXPECT_EQ(stored(), ojson({work}));
  EXPECT_TRUE(update_shows(client_, "gamma", false)) << service_->log();
}

TEST_F(Settings, MemoryStatsComeWithUpdatesOnly) {
  ASSERT_NO_FATAL_FAILURE(start());
  // memory_stats is absent from the initial message and only comes with updates.
  EXPECT_FALSE(initial_->contains("memory_stats"));
  // A rescan makes the watcher send an update, which carries the stats.
  client_.send_json({{"type", "rescan"}});
  auto update = client_.receive_type("update", std::chrono::seconds(30));
  ASSERT_TRUE(update);
  ojson stats = (*update)["memory_stats"];
  EXPECT_TRUE(stats["processes"].is_array()) << stats.dump();
  ASSERT_TRUE(stats["system_free_pct"].is_number()) << stats.dump();
  // The free share of system memory must lie in (0, 100].
  EXPECT_GT(stats["system_free_pct"].get<double>(), 0);
  EXPECT_LE(stats["system_free_pct"].get<double>(), 100);
}

TEST_F(Settings, BenchmarksRunOnlyByName) {
  // benchmarks.json maps names to scripts. "sneaky" maps to a path that leaves the scripts folder;
  // the run log below shows whether its target ever runs.
  home_.write("svc/scripts/benchmarks.json",
              R"({"pipeline": "fake-benchmark", "sneaky": "../outside"})");
  // The script writes its result to .ostrel-benchmarks.json in its working folder and prints
  // output padded with spaces. The reply's "output" must come back trimmed: "  done in 12.3s  "
  // becomes "done in 12.3s".
  executable(home_.write("svc/scripts/fake-benchmark",
                         "#!/bin/sh\necho ran >> \"$HOME/benchmark-runs.txt\"\n"
                         "printf '[{\"success\": true, \"total_seconds\": 12.34}]' > "
                         ".ostrel-benchmarks.json\necho '  done in 12.3s  '\n"));
  // This script sits outside svc/scripts and logs to the same run file, so any run through
  // "sneaky" would show.
  executable(home_.write("svc/outside", "#!/bin/sh\necho ran >> \"$HOME/benchmark-runs.txt\"\n"));
  ASSERT_NO_FATAL_FAILURE(start());
  // Before any run, there are no results and the request still succeeds.
  ojson data = ask({{"type", "get_benchmark_data"}}, "benchmark_data");
  EXPECT_EQ(data["success"], true);
  EXPECT_EQ(data["results"], ojson::array());

  // A path-like name, a name whose mapping leaves the scripts folder, an unknown name and an
  // absolute path are each refused, with an empty result object.
  for (const char* name : {"../x", "sneaky", "missing", "/bin/true"}) {
    SCOPED_TRACE(name);
    ojson r = ask({{"type", "run_benchmark"}, {"name", name}}, "benchmark_result");
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["result"], ojson::object());
  }
  // The run log was never created ("" when missing), so none of the refused names ran a script.
  EXPECT_EQ(home_.read("benchmark-runs.txt"), "");

  // With no name the pipeline entry runs, as its output, its result and exactly one run line show.
  ojson r = ask({{"type", "run_benchmark"}}, "benchmark_result");
  EXPECT_EQ(r["success"], true) << r.dump();
  EXPECT_EQ(r["output"], "done in 12.3s");
  EXPECT_EQ(r["result"]["total_seconds"], 12.34);
  EXPECT_EQ(home_.read("benchmark-runs.txt"), "ran\n");
  data = ask({{"type", "get_benchmark_data"}}, "benchmark_data");
  EXPECT_EQ(data["results"].size(), 1u);

  // The test corrupts this file under svc and get_benchmark_data then fails. So results are read
  // from svc, where the benchmark script wrote them.
  home_.write("svc/.ostrel-benchmarks.json", "{not json");
  data = ask({{"type", "get_benchmark_data"}}, "benchmark_data");
  EXPECT_EQ(data["success"], false);
  EXPECT_TRUE(data.contains("error"));
}

TEST_F(Settings, FeedbackWritesOneNewFilePerMessageAndNoReply) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The same note is sent twice, then once with blank content.
  ojson feedback = {{"type", "submit_feedback"},
                    {"content", "Start button hides"},
                    {"timestamp", "2026-03-04T05:06:07.000Z"},
                    {"url", "http://localhost/"},
                    {"user_agent", "test"}};
  client_.send_json(feedback);
  client_.send_json(feedback);
  client_.send_json({{"type", "submit_feedback"}, {"content", "   "}});
  // Messages of one connection are handled in order: the next reply follows all three.
  client_.send_json({{"type", "get_benchmark_data"}});
  for (;;) {
    auto next = client_.receive_json();
    ASSERT_TRUE(next);
    if ((*next)["type"] == "update") continue;
    EXPECT_EQ((*next)["type"], "benchmark_data");
    break;
  }
  // The name is the date part of the timestamp plus the content lower-cased with spaces turned
  // into hyphens ("Start button hides" gives "start-button-hides"). The repeat gets "-2", and the
  // blank note writes nothing, so exactly two files exist.
  fs::path dir = svc_ / "_docs" / "feedback";
  EXPECT_EQ(read_file(dir / "2026-03-04-start-button-hides.md"),
            "# Start button hides\n**Date:** 2026-03-04T05:06:07.000Z\n**URL:** "
            "http://localhost/\n**Browser:** test\n\nStart button hides\n");
  EXPECT_TRUE(fs::exists(dir / "2026-03-04-start-button-hides-2.md"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// The install command writes both units with this machine's paths and enables them.
TEST_F(Settings, InstallWritesTheUserUnits) {
  // Empty executable files are enough: install only writes their paths into the units and never
  // runs them.
  fs::path router = home_.write("progs/ostrel-service-x", "");
  fs::path watcher = home_.write("progs/varnholt-service-x", "");
  executable(router);
  executable(watcher);
  unit_state("inactive");
  ProcessOptions o;
  // The script is run directly, with the home's systemctl first on PATH, so its calls are
  // recorded.
  o.argv = {(svc_ / "scripts" / "manage-service.sh").string(), "install"};
  o.env = {{"HOME", home_.path().string()},
           {"PATH", path_env()},
           {"OSTREL_ROUTER_EXE", router.string()},
           {"OSTREL_WATCHER_EXE", watcher.string()}};
  // With XDG_CONFIG_HOME unset, the units must go under $HOME/.config/systemd/user.
  o.unset_env = {"XDG_CONFIG_HOME"};
  o.timeout = std::chrono::seconds(20);
  ProcessResult r = run_process(o);
  EXPECT_TRUE(r.ok()) << r.out << r.err;
  std::string unit = home_.read(".config/systemd/user/com.quillfen.ostrel.service");
  // ExecStart must quote the router path given in OSTREL_ROUTER_EXE.
  EXPECT_NE(unit.find("ExecStart=\"" + router.string() + "\""), std::string::npos) << unit;
  EXPECT_NE(unit.find("StandardError=append:" + home_.path().string() + "/ostrel.log"),
            std::string::npos);
  // Any '@' left in the unit means a template placeholder was not replaced.
  EXPECT_EQ(unit.find('@'), std::string::npos) << "a placeholder was left: " << unit;
  std::string watcher_unit = home_.read(".config/systemd/user/com.quillfen.varnholt.service");
  EXPECT_NE(watcher_unit.find("ExecStart=\"" + watcher.string() + "\""), std::string::npos);
  EXPECT_NE(calls().find("--user daemon-reload"), std::string::npos) << calls();
  // After a daemon-reload, both units must be enabled in one call.
  EXPECT_NE(calls().find("--user enable com.quillfen.ostrel.service com.quillfen.varnholt.service"),
            std::string::npos)
      << calls();
}

// Runs `systemctl --user` with `args` and a 20 s limit. No PATH from path_env() is given, unlike
// in the fixture's service calls.
ProcessResult user_systemctl(std::vector<std::string> args) {
  ProcessOptions o;
  o.argv = {"systemctl", "--user"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.timeout = std::chrono::seconds(20);
  return run_process(o);
}

// The whole road on a machine with a user systemd: install the units, start the router through
// them, see it route a note, stop it. The unit is linked into the real user manager for the test
// and removed again.
TEST_F(Settings, RouterRunsAsAUserService) {
  // A failing show-environment means no user manager can be reached, so the test is skipped.
  if (!user_systemctl({"show-environment"}).ok())
    GTEST_SKIP() << "No user systemd runs here (systemctl --user cannot reach it)";
  // An installed unit of the same name would be replaced by this test, so it is skipped instead.
  if (user_systemctl({"cat", "com.quillfen.ostrel.service"}).ok())
    GTEST_SKIP() << "A real com.quillfen.ostrel.service is installed; not touching it";
  // The filter routes notes matching "acme" to <home>/acme; the note written below must end up in
  // acme/.in.
  home_.write(".claude/inbox-filters.yaml",
              "filters:\n  - target: acme\n    patterns: [acme]\n"
              "project_paths:\n  acme: " +
                  (home_.path() / "acme").string() + "\n");
  fs::create_directories(home_.path() / "acme");
  fs::create_directories(home_.path() / "Dropbox" / ".in");
  auto script = [&](const std::string& action) {
    ProcessOptions o;
    o.argv = {(svc_ / "scripts" / "manage-service.sh").string(), action};
    o.env = {{"HOME", home_.path().string()},
             {"OSTREL_ROUTER_EXE", built_program("router/ostrel-service").string()},
             {"OSTREL_WATCHER_EXE", (svc_ / "varnholt-service").string()}};
    o.unset_env = {"XDG_CONFIG_HOME"};
    o.timeout = std::chrono::seconds(30);
    return run_process(o);
  };
  fs::path unit = home_.path() / ".config/systemd/user/com.quillfen.ostrel.service";
  ASSERT_TRUE(script("install").ok());
  // Linking registers the unit file from the temporary home with the real user manager, so the
  // script's start and stop act on it.
  ASSERT_TRUE(user_systemctl({"link", unit.string()}).ok());
  ProcessResult started = script("start");
  EXPECT_TRUE(started.ok()) << started.err;
  home_.write("Dropbox/.in/acme-call.md", "call acme\n");
  // The router has 30 s to move the note; on failure its log is printed.
  EXPECT_TRUE(wait_until([&] { return fs::exists(home_.path() / "acme/.in/acme-call.md"); },
                         std::chrono::seconds(30)))
      << home_.read("ostrel.log");
  EXPECT_TRUE(script("stop").ok());
  EXPECT_EQ(user_systemctl({"is-active", "com.quillfen.ostrel.service"}).out, "inactive\n");
  // Cleanup: the unit is disabled and the manager reloaded; the results of both calls are ignored.
  user_systemctl({"disable", "com.quillfen.ostrel.service"});
  user_systemctl({"daemon-reload"});
}

}  // namespace
}  // namespace ostrel::test
