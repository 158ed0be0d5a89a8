// Black-box tests of prompt broadcasts, their runs, the timeline and the editor workspaces: the
// real watcher in a temporary home with stand-in `claude` and `cursor` programs on PATH.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/process.h"
#include "tests/support/blackbox.h"

namespace ostrel::test {
namespace {

// Logs its folder and arguments and its process id, then takes its exit status and delay from
// $HOME/agent-control/<project folder name>: "<status> <seconds>".
constexpr const char* kAgent = R"(#!/bin/sh
name=$(basename "$PWD")
printf '%s|%s\n' "$PWD" "$*" >> "$HOME/agent.log"
mkdir -p "$HOME/agent-pids" && echo $$ > "$HOME/agent-pids/$name"
read code delay < "$HOME/agent-control/$name"
echo "working in $name"
[ "$code" != 0 ] && echo "it broke in $name" >&2
sleep "$delay"
echo "finished $name"
exit "$code"
)";

// Appends each argument it gets, one per line, to $HOME/editor.log.
constexpr const char* kEditor = "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$HOME/editor.log\"\n";

class Prompts : public ::testing::Test {
 protected:
  // Makes three projects, each with CLAUDE.md and .in, makes the agent and editor scripts in bin
  // executable, and creates the tmp folder the service is later given as TMPDIR.
  void SetUp() override {
    port_ = free_port();
    ASSERT_NE(port_, 0);
    projects_ = home_.path() / "Projects";
    for (const char* name : {"alpha", "beta", "gamma"}) {
      home_.write(std::string("Projects/") + name + "/CLAUDE.md", std::string("# ") + name + "\n");
      fs::create_directories(projects_ / name / ".in");
    }
    for (auto [name, text] : {std::pair{"bin/claude", kAgent}, {"bin/cursor", kEditor}}) {
      fs::permissions(home_.write(name, text), fs::perms::owner_all);
    }
    fs::create_directories(home_.path() / "tmp");
  }

  // The timeout is written into the config as prompt_timeout_seconds, the longest a run may take
  // before it fails as timed out.
  void start(int timeout_seconds) {
    home_.write(".varnholt-config.json",
                R"({"websocket_port": )" + std::to_string(port_) +
                    R"(, "debounce_seconds": 1, "prompt_timeout_seconds": )" +
                    std::to_string(timeout_seconds) + R"(, "watch_dirs": [")" + projects_.string() +
                    R"("]})");
    // bin goes first on PATH so the service runs these scripts; TMPDIR points into the home so the
    // test can find where the refine workspace is written.
    std::string path = (home_.path() / "bin").string() + ":" + getenv("PATH");
    service_ =
        RunningProgram::start({built_program("watcher/varnholt-service"),
                               home_.path(),
                               {{"PATH", path}, {"TMPDIR", (home_.path() / "tmp").string()}}});
    ASSERT_TRUE(service_);
    ASSERT_TRUE(service_->wait_for_log("Initial scan complete")) << service_->log();
    ASSERT_TRUE(client_.connect(port_));
    auto initial = client_.receive_type("initial");
    ASSERT_TRUE(initial);
    // Kept for tests that read the first snapshot's fields, such as prompt_executions,
    // editor_available and auto_refine_status.
    initial_ = *initial;
  }

  // Writes the "<status> <seconds>" line the agent script reads when it starts in a project of
  // that name; it must be written before the run begins.
  void control(const std::string& project, int status, int seconds) {
    home_.write("agent-control/" + project,
                std::to_string(status) + " " + std::to_string(seconds) + "\n");
  }

  ojson ask(ojson request, const std::string& reply_type) {
    EXPECT_TRUE(client_.send_json(request));
    auto reply = client_.receive_type(reply_type);
    EXPECT_TRUE(reply) << request.dump() << "\n" << service_->log();
    return reply ? *reply : ojson::object();
  }

  // The title decides the copy's name, prompt--update-deps.md for the default, and the text the
  // agent is given.
  ojson broadcast(const std::vector<std::string>& names, const std::string& title = "Update deps") {
    ojson targets = ojson::array();
    for (const auto& n : names) targets.push_back((projects_ / n).string());
    return ask({{"type", "broadcast_prompt"}, {"title", title}, {"target_projects", targets}},
               "broadcast_prompt_result");
  }

  // Status pushes until every run of the broadcast has ended; also checks that no more than two
  // were running at any moment.
  std::map<std::string, std::vector<ojson>> follow(const std::string& guid, std::size_t runs,
                                                   int* max_running) {
    // by_project keeps every push of the broadcast per project; last keeps each project's latest
    // status, and its count of running ones after each push feeds max_running.
    std::map<std::string, std::vector<ojson>> by_project;
    std::map<std::string, std::string> last;
    *max_running = 0;
    auto done = [&] {
      // Until every expected project has reported, the loop goes on, so it cannot stop early when
      // the first projects have already finished.
      if (last.size() < runs) return false;
      for (auto& [p, s] : last)
        if (s != "completed" && s != "failed") return false;
      return true;
    };
    while (!done()) {
      auto push = client_.receive_type("prompt_execution_status", 30s);
      // Each push is awaited for up to thirty seconds; if none comes, a failure is recorded and
      // the pushes gathered so far are returned.
      if (!push) {
        ADD_FAILURE() << "no status push\n" << service_->log();
        break;
      }
      // Pushes for other broadcasts are passed over.
      if ((*push)["broadcast_guid"] != guid) continue;
      std::string project = (*push)["project_name"];
      by_project[project].push_back(*push);
      last[project] = (*push)["status"];
      int running = 0;
      for (auto& [p, s] : last) running += s == "running";
      *max_running = std::max(*max_running, running);
    }
    return by_project;
  }

  // Collapses repeated statuses: queued, running, running, completed becomes queued, running,
  // completed, so index 1 is the second distinct status.
  std::vector<std::string> statuses(const std::vector<ojson>& pushes) {
    std::vector<std::string> out;
    for (const ojson& p : pushes) {
      if (out.empty() || out.back() != p["status"]) out.push_back(p["status"]);
    }
    return out;
  }

  std::string git(const fs::path& dir, std::vector<std::string> args,
                  const std::string& date = "") {
    args.insert(args.begin(), "git");
    ProcessOptions o;
    o.argv = args;
    o.cwd = dir;
    // A fixed identity and no global or system git config keep the commits independent of the
    // machine; a date, when given, sets both author and committer time so event timestamps are
    // known.
    o.env = {{"GIT_AUTHOR_NAME", "T"},           {"GIT_AUTHOR_EMAIL", "t@example.org"},
             {"GIT_COMMITTER_NAME", "T"},        {"GIT_COMMITTER_EMAIL", "t@example.org"},
             {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
    if (!date.empty()) {
      o.env.push_back({"GIT_AUTHOR_DATE", date});
      o.env.push_back({"GIT_COMMITTER_DATE", date});
    }
    ProcessResult r = run_process(o);
    // args[1] is the git subcommand, as "git" was put in front.
    EXPECT_TRUE(r.ok()) << args[1] << ": " << r.err;
    return r.out;
  }

  TempHome home_;
  int port_ = 0;
  fs::path projects_;
  std::unique_ptr<RunningProgram> service_;
  WsClient client_;
  ojson initial_;
};

TEST_F(Prompts, BroadcastRunsTheAgentInEveryProjectAndReportsEachRun) {
  // alpha succeeds at once, beta fails at once with status 2, and gamma sleeps thirty seconds
  // against the two-second limit.
  control("alpha", 0, 0);
  control("beta", 2, 0);
  control("gamma", 0, 30);  // outlives the limit
  ASSERT_NO_FATAL_FAILURE(start(2));
  EXPECT_EQ(initial_["prompt_executions"], ojson::array());
  EXPECT_EQ(initial_["editor_available"], true);

  ojson reply = broadcast({"alpha", "beta", "gamma"});
  EXPECT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(reply["copied_count"], 3);
  EXPECT_EQ(reply["failed_count"], 0);
  EXPECT_EQ(reply["message"], "Broadcast 3 task(s)");
  EXPECT_EQ(reply["failures"], nullptr);
  const std::string guid = reply["broadcast_guid"];
  // 36 characters is the length of a GUID in its hyphenated text form.
  ASSERT_EQ(guid.size(), 36u);
  // The copy gets a Type and a Broadcast line and, being made from a title alone, Readiness and
  // Roadmap lines.
  const std::string copy = "# Update deps\n**Type:** prompt\n**Broadcast:** " + guid +
                           "\n**Readiness:** unrefined\n**Roadmap:** now\n";
  // alpha's copy is not checked here because it moves on to built as soon as its quick run
  // completes.
  for (const char* name : {"beta", "gamma"}) {
    EXPECT_EQ(read_file(projects_ / name / ".in" / "prompt--update-deps.md"), copy) << name;
  }

  int max_running = 0;
  auto runs = follow(guid, 3, &max_running);
  // Three runs, yet at most two are ever running at the same moment.
  EXPECT_LE(max_running, 2);
  for (auto& [name, pushes] : runs) {
    EXPECT_EQ(statuses(pushes).front(), "queued") << name;
    EXPECT_EQ(statuses(pushes)[1], "running") << name;
  }
  const ojson& alpha = runs["alpha"].back();
  EXPECT_EQ(alpha["status"], "completed");
  // output and log hold the standard output only.
  EXPECT_EQ(alpha["output"], "working in alpha\nfinished alpha\n");
  EXPECT_EQ(alpha["log"], "working in alpha\nfinished alpha\n");
  const ojson& beta = runs["beta"].back();
  EXPECT_EQ(beta["status"], "failed");
  // The failed run's error holds what it wrote to standard error.
  EXPECT_EQ(beta["error"], "it broke in beta\n");
  const ojson& gamma = runs["gamma"].back();
  EXPECT_EQ(gamma["error"], "Timed out after 2 seconds");
  // gamma was stopped during its sleep, so its log holds only the first line.
  EXPECT_EQ(gamma["log"], "working in gamma\n");
  // The tail of the output reached the dashboards while gamma still ran.
  bool live = false;
  for (const ojson& p : runs["gamma"]) live |= p["status"] == "running" && p["log"] != "";
  EXPECT_TRUE(live);

  // Only the run that succeeded moved its copy on.
  EXPECT_TRUE(
      wait_until([&] { return fs::exists(projects_ / "alpha/.in/built/prompt--update-deps.md"); }));
  EXPECT_FALSE(fs::exists(projects_ / "alpha/.in/prompt--update-deps.md"));
  EXPECT_TRUE(fs::exists(projects_ / "beta/.in/prompt--update-deps.md"));
  EXPECT_TRUE(fs::exists(projects_ / "gamma/.in/prompt--update-deps.md"));
  // The agent got the instructions as one argument, in the project folder.
  std::string log = home_.read("agent.log");
  // The agent ran in the project folder with -p, a permissions flag, and the title as one final
  // argument.
  EXPECT_NE(
      log.find((projects_ / "alpha").string() + "|-p --dangerously-skip-permissions Update deps\n"),
      std::string::npos)
      << log;

  reply = ask({{"type", "get_prompt_executions"}}, "prompt_executions");
  ASSERT_EQ(reply["executions"].size(), 3u);
  EXPECT_EQ(reply["executions"][0]["broadcast_guid"], guid);

  // Closing the copies: the whole identifier on a Broadcast line only.
  home_.write("Projects/beta/.in/notes.md", "# Notes\nbroadcast " + guid + " went out\n");
  home_.write("Projects/beta/.in/other.md", "# Other\n**Broadcast:** " + guid + "-2\n");
  reply = ask({{"type", "delete_broadcast_instances"}, {"broadcast_guid", guid}},
              "delete_broadcast_instances_result");
  EXPECT_EQ(reply["success"], true) << reply.dump();
  // The three instances are alpha's copy in built and the copies still in beta and gamma; all end
  // up in each .in/closed.
  EXPECT_EQ(reply["deleted_count"], 3);
  EXPECT_EQ(reply["message"], "Deleted 3 instance(s) from 3 project(s)");
  for (const char* name : {"alpha", "beta", "gamma"}) {
    EXPECT_TRUE(fs::exists(projects_ / name / ".in/closed/prompt--update-deps.md")) << name;
  }
  EXPECT_TRUE(fs::exists(projects_ / "beta/.in/notes.md"));
  EXPECT_TRUE(fs::exists(projects_ / "beta/.in/other.md"));
  // Once closed, nothing matches the GUID any more, and the request fails.
  reply = ask({{"type", "delete_broadcast_instances"}, {"broadcast_guid", guid}},
              "delete_broadcast_instances_result");
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["message"], "No matching broadcast items found");

  // A new dashboard learns of the runs from its first snapshot.
  WsClient late;
  ASSERT_TRUE(late.connect(port_));
  auto initial = late.receive_type("initial");
  ASSERT_TRUE(initial);
  // The runs are kept, so a client that connects later sees all three in its first snapshot.
  EXPECT_EQ((*initial)["prompt_executions"].size(), 3u);
}

TEST_F(Prompts, RefusedTargetsFailAloneAndTheOthersRun) {
  control("alpha", 0, 0);
  ASSERT_NO_FATAL_FAILURE(start(60));
  fs::create_directories(home_.path() / "elsewhere");
  // alpha is a known project, nope does not exist, and elsewhere exists but is not a project;
  // failures come back in the order of the targets.
  ojson reply = ask({{"type", "broadcast_prompt"},
                     {"title", "Update deps"},
                     {"target_projects",
                      {(projects_ / "alpha").string(), (projects_ / "nope").string(),
                       (home_.path() / "elsewhere").string()}}},
                    "broadcast_prompt_result");
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["copied_count"], 1);
  EXPECT_EQ(reply["message"], "Broadcast 1 task(s), 2 failed");
  EXPECT_EQ(reply["failures"][0]["reason"], "Project path not found");
  EXPECT_EQ(reply["failures"][1]["reason"], "Not a known project");
  EXPECT_FALSE(fs::exists(home_.path() / "elsewhere/.in"));
  EXPECT_TRUE(fs::exists(projects_ / "alpha/.in/prompt--update-deps.md"));

  // With no targets the reply has only these fields, no GUID and no failures, as the whole dump
  // must match.
  reply = ask({{"type", "broadcast_prompt"}, {"target_projects", ojson::array()}, {"title", "x"}},
              "broadcast_prompt_result");
  EXPECT_EQ(reply.dump(), ojson({{"type", "broadcast_prompt_result"},
                                 {"timestamp", reply["timestamp"]},
                                 {"success", false},
                                 {"copied_count", 0},
                                 {"failed_count", 0},
                                 {"message", "No target projects specified"}})
                              .dump());
  // A source outside every inbox is not read.
  reply = ask({{"type", "broadcast_prompt"},
               {"task_path", home_.write("secret.md", "secret\n").string()},
               {"target_projects", {(projects_ / "alpha").string()}}},
              "broadcast_prompt_result");
  EXPECT_EQ(reply["success"], false);
  // A file outside every inbox is refused with the same message as a missing one.
  EXPECT_EQ(reply["message"], "Task file not found: " + (home_.path() / "secret.md").string());
  // Only the copy that was written ran; the refused requests started nothing.
  EXPECT_TRUE(
      wait_until([&] { return fs::exists(projects_ / "alpha/.in/built/prompt--update-deps.md"); }));
  // The agent log holds exactly one line, so the refused requests started no run.
  EXPECT_EQ(home_.read("agent.log"),
            (projects_ / "alpha").string() + "|-p --dangerously-skip-permissions Update deps\n");
}

TEST_F(Prompts, ASourceTaskIsCopiedUnderItsOwnNameAndKeepsItsIdentifier) {
  ASSERT_NO_FATAL_FAILURE(start(60));
  // The source already carries a Broadcast identifier of its own.
  const std::string old_id = "0b7c2f6e-1d2a-4c3b-9e8f-7a6b5c4d3e2f";
  const fs::path marked =
      home_.write("Projects/alpha/.in/refactor.md",
                  "# Refactor\n**Broadcast:** " + old_id + "\n\nSplit the module\n");
  const fs::path plain = home_.write("Projects/alpha/.in/tidy.md", "# Tidy\n\nTidy up\n");
  // execute false writes the copies without starting a run.
  ojson reply = ask({{"type", "broadcast_prompt"},
                     {"task_path", marked.string()},
                     {"execute", false},
                     {"target_projects", {(projects_ / "beta").string()}}},
                    "broadcast_prompt_result");
  ASSERT_EQ(reply["success"], true) << reply.dump();
  const std::string guid = reply["broadcast_guid"];
  // The copy keeps the source's name and body, gains a Type line and carries the new GUID in place
  // of the old one, with no Readiness or Roadmap lines added.
  EXPECT_EQ(read_file(projects_ / "beta/.in/prompt--refactor.md"),
            "# Refactor\n**Type:** prompt\n**Broadcast:** " + guid + "\n\nSplit the module\n");
  // The source itself keeps its old identifier.
  EXPECT_EQ(read_file(marked), "# Refactor\n**Broadcast:** " + old_id + "\n\nSplit the module\n");

  reply = ask({{"type", "broadcast_prompt"},
               {"task_path", plain.string()},
               {"execute", false},
               {"target_projects", {(projects_ / "beta").string()}}},
              "broadcast_prompt_result");
  // A source with no Broadcast line gets one, with the new GUID, written into it after its
  // heading.
  EXPECT_EQ(read_file(plain), "# Tidy\n**Broadcast:** " +
                                  reply["broadcast_guid"].get<std::string>() + "\n\nTidy up\n");
  // Closing the broadcast closes the marked source too, as it lies in a project inbox.
  reply = ask({{"type", "delete_broadcast_instances"}, {"broadcast_guid", reply["broadcast_guid"]}},
              "delete_broadcast_instances_result");
  EXPECT_EQ(reply["message"], "Deleted 2 instance(s) from 2 project(s)");
  EXPECT_TRUE(fs::exists(projects_ / "alpha/.in/closed/tidy.md"));
  // No run was started by either broadcast, so the agent log stays empty.
  EXPECT_EQ(home_.read("agent.log"), "");  // nothing was run
}

TEST_F(Prompts, CancelDropsAQueuedRunAndEndsRunningOnes) {
  // All three agents sleep sixty seconds within a ten-minute limit, so the runs are still going
  // while they are cancelled.
  for (const char* name : {"alpha", "beta", "gamma"}) control(name, 0, 60);
  ASSERT_NO_FATAL_FAILURE(start(600));
  ojson reply = broadcast({"alpha", "beta", "gamma"}, "Wait a while");
  const std::string guid = reply["broadcast_guid"];
  std::map<std::string, ojson> last;
  // Counts the runs, keyed by execution id, whose latest push has the given status.
  auto count = [&](const std::string& status) {
    int n = 0;
    for (auto& [id, r] : last) n += r["status"] == status;
    return n;
  };
  while (count("running") < 2) {
    auto push = client_.receive_type("prompt_execution_status");
    ASSERT_TRUE(push) << service_->log();
    last[(*push)["execution_id"]] = *push;
  }
  // With two running, the third must still be queued.
  ASSERT_EQ(count("queued"), 1);
  // The pid files show both agents really started, which the kill checks below rely on.
  ASSERT_TRUE(wait_until([&] {
    return fs::exists(home_.path() / "agent-pids/alpha") &&
           fs::exists(home_.path() / "agent-pids/beta");
  }));
  std::string queued_id;
  for (auto& [id, r] : last)
    if (r["status"] == "queued") queued_id = id;

  reply = ask({{"type", "cancel_prompt_execution"}, {"execution_id", queued_id}},
              "cancel_prompt_execution_result");
  EXPECT_EQ(reply["cancelled_count"], 1);
  // Cancelling by broadcast counts only the two runs still going, the queued one being already
  // cancelled.
  reply = ask({{"type", "cancel_prompt_execution"}, {"broadcast_guid", guid}},
              "cancel_prompt_execution_result");
  EXPECT_EQ(reply["cancelled_count"], 2);
  // (The pushes passed over while waiting for the replies; the records tell the end.)
  ojson runs;
  // The records are polled because the status pushes were skipped while waiting for the replies;
  // cancelled runs end as failed.
  ASSERT_TRUE(wait_until([&] {
    runs = ask({{"type", "get_prompt_executions"}}, "prompt_executions")["executions"];
    return std::all_of(runs.begin(), runs.end(),
                       [](const ojson& r) { return r["status"] == "failed"; });
  }));
  ASSERT_EQ(runs.size(), 3u);
  for (const ojson& r : runs) EXPECT_EQ(r["error"], "Cancelled");
  // The agents are gone, and the one that was queued never started.
  for (const char* name : {"alpha", "beta"}) {
    pid_t pid = std::stoi(home_.read(std::string("agent-pids/") + name));
    // kill with signal 0 fails once the process no longer exists.
    EXPECT_TRUE(wait_until([&] { return ::kill(pid, 0) != 0; })) << name;
  }
  EXPECT_FALSE(fs::exists(home_.path() / "agent-pids/gamma"));
  reply = ask({{"type", "cancel_prompt_execution"}, {"broadcast_guid", guid}},
              "cancel_prompt_execution_result");
  EXPECT_EQ(reply["success"], false);
}

TEST_F(Prompts, WorkspacesAreWrittenOnceAndOpenedInTheEditor) {
  ASSERT_NO_FATAL_FAILURE(start(60));
  const fs::path alpha = projects_ / "alpha";
  // The leading # signs are stripped from the colour, and its mixed case is kept.
  ojson reply =
      ask({{"type", "create_workspace"}, {"project_path", alpha.string()}, {"colour", "##1a2B3c"}},
          "create_workspace_result");
  EXPECT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(reply["workspace_file"], "alpha.code-workspace");
  EXPECT_EQ(reply["colour"], "1a2B3c");
  EXPECT_EQ(reply["editor"], "cursor");
  // This workspace is indented with two spaces and has no final newline, unlike the tab-indented
  // one create_project writes.
  const std::string expected =
      "{\n  \"folders\": [\n    {\n      \"path\": \".\"\n    }\n  ],\n  \"settings\": {\n"
      "    \"peacock.color\": \"1a2B3c\"\n  }\n}";
  EXPECT_EQ(read_file(alpha / "alpha.code-workspace"), expected);
  // A second create for the same project fails and leaves the first file as it was.
  reply =
      ask({{"type", "create_workspace"}, {"project_path", alpha.string()}, {"colour", "ffffff"}},
          "create_workspace_result");
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["message"], "Workspace file already exists");
  EXPECT_EQ(read_file(alpha / "alpha.code-workspace"), expected);
  // Five digits and a non-hex digit are each refused, with the value in the message.
  for (const char* bad : {"12345", "1a2b3g"}) {
    reply = ask({{"type", "create_workspace"},
                 {"project_path", (projects_ / "beta").string()},
                 {"colour", bad}},
                "create_workspace_result");
    EXPECT_EQ(reply["message"], std::string("Invalid colour format: ") + bad);
  }
  reply = ask(
      {{"type", "create_workspace"}, {"project_path", home_.path().string()}, {"colour", "123456"}},
      "create_workspace_result");
  EXPECT_EQ(reply["message"], "Not a known project: " + home_.path().string());

  // The refine workspace: in a private folder of its own, opened in the editor.
  reply = ask({{"type", "launch_refine_workspace"}, {"project_path", alpha.string()}},
              "launch_refine_workspace_result");
  EXPECT_EQ(reply["success"], true) << reply.dump();
  fs::path file = reply["workspace_file"].get<std::string>();
  EXPECT_EQ(file.filename(), "refine-alpha.code-workspace");
  EXPECT_EQ(file.parent_path().parent_path(), home_.path() / "tmp");
  struct stat st;
  // lstat does not follow links, so this checks the folder itself is a real directory with mode
  // 0700.
  ASSERT_EQ(::lstat(file.parent_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ojson ws = ojson::parse(read_file(file));
  EXPECT_EQ(ws["folders"][0]["path"], alpha.string());
  // The second task runs the agent's refine command, and the first task works in the project
  // folder.
  EXPECT_EQ(ws["tasks"]["tasks"][1]["command"],
            "claude --dangerously-skip-permissions \"/refine complex-first\"");
  EXPECT_EQ(ws["tasks"]["tasks"][0]["options"]["cwd"], alpha.string());
  reply = ask({{"type", "launch_refine_workspace"}, {"project_path", alpha.string()}},
              "launch_refine_workspace_result");
  // Each launch makes a new folder, so the second workspace path differs from the first.
  EXPECT_NE(reply["workspace_file"], file.string());

  reply = ask({{"type", "open_in_cursor"}, {"path", (alpha / "alpha.code-workspace").string()}},
              "open_in_cursor_result");
  EXPECT_EQ(reply["success"], true);
  // The refine workspace lies under tmp, outside the projects, so it is not opened.
  reply = ask({{"type", "open_in_cursor"}, {"path", file.string()}}, "open_in_cursor_result");
  EXPECT_EQ(reply["success"], false);  // a workspace outside the projects
  const fs::path task = home_.write("Projects/beta/.in/task.md", "# Task\n");
  reply = ask({{"type", "open_in_cursor"}, {"path", task.string()}}, "open_in_cursor_result");
  EXPECT_EQ(reply["success"], true);
  reply = ask({{"type", "open_in_cursor"}, {"path", home_.write("secret.txt", "x").string()}},
              "open_in_cursor_result");
  EXPECT_EQ(reply["error"], "Not a project, task or inbox item");
  // Counts lines in the editor log; each opened path adds one.
  auto lines = [&] {
    std::string log = home_.read("editor.log");
    return std::count(log.begin(), log.end(), '\n');
  };
  // Created, two refine workspaces, the project's workspace and the task; the refused ones never
  // reach the editor.
  EXPECT_TRUE(wait_until([&] { return lines() >= 5; }));
  std::string opened = home_.read("editor.log");
  EXPECT_EQ(lines(), 5) << opened;
  // The refine path never appears twice in a row, so the second launch opened a different file.
  EXPECT_EQ(opened.find(file.string() + "\n" + file.string()), std::string::npos);
}

TEST_F(Prompts, TimelineReadsTaskMovesFromGit) {
  // delta gets four commits before start: all tasks added, fix-login moved to refined, a moved
  // from later to built with wholly new text, and gone removed.
  const fs::path repo = projects_ / "delta";
  home_.write("Projects/delta/CLAUDE.md", "# delta\n");
  home_.write("Projects/delta/.in/fix-login.md", "# Fix login\n");
  home_.write("Projects/delta/.in/later/a.md", "# A\nfirst version of a\n");
  home_.write("Projects/delta/.in/b.md", "# B\n");
  home_.write("Projects/delta/.in/gone.md", "# Gone\n");
  git(repo, {"init", "-q", "-b", "main"});
  git(repo, {"add", "-A"});
  git(repo, {"commit", "-q", "-m", "Start"}, "2026-01-01T10:00:00+00:00");
  fs::create_directories(repo / ".in/refined");
  git(repo, {"mv", ".in/fix-login.md", ".in/refined/fix-login.md"});
  git(repo, {"commit", "-q", "-m", "Refine | login"}, "2026-01-02T10:00:00+00:00");
  fs::remove(repo / ".in/later/a.md");
  home_.write("Projects/delta/.in/built/a.md", "completely different words here\nand more\n");
  git(repo, {"add", "-A"});
  git(repo, {"commit", "-q", "-m", "Build a"}, "2026-01-03T10:00:00+00:00");
  git(repo, {"rm", "-q", ".in/gone.md"});
  git(repo, {"commit", "-q", "-m", "Drop"}, "2026-01-04T10:00:00+00:00");
  ASSERT_NO_FATAL_FAILURE(start(60));

  // Events come newest first; with a limit of three, the older ones are reported through has_more.
  ojson reply = ask({{"type", "get_timeline"}, {"limit", 3}}, "timeline");
  EXPECT_EQ(reply["has_more"], true);
  ASSERT_EQ(reply["events"].size(), 3u) << reply.dump(1);
  auto brief = [](const ojson& e) {
    return e["event_type"].get<std::string>() + " " + e["item_name"].get<std::string>() + " " +
           e.value("from_state", "-") + ">" + e.value("to_state", "-");
  };
  EXPECT_EQ(brief(reply["events"][0]), "deleted gone unrefined>-");
  // The text of a was replaced entirely, yet the change is still a move from later to built.
  EXPECT_EQ(brief(reply["events"][1]), "moved a later>built");
  // The item name is the file name with hyphens as spaces, and a file directly in .in counts as
  // unrefined.
  EXPECT_EQ(brief(reply["events"][2]), "moved fix login unrefined>refined");
  // A | inside a commit message comes back whole.
  EXPECT_EQ(reply["events"][2]["commit_message"], "Refine | login");
  EXPECT_EQ(reply["events"][2]["project_name"], "delta");
  EXPECT_EQ(reply["events"][2]["timestamp"], "2026-01-02T10:00:00+00:00");

  // before equals the refine commit's own time, and that event is included, followed by the four
  // creations of the first commit.
  reply = ask({{"type", "get_timeline"}, {"limit", 100}, {"before", "2026-01-02T10:00:00+00:00"}},
              "timeline");
  EXPECT_EQ(reply["has_more"], false);
  std::vector<std::string> got;
  for (const ojson& e : reply["events"]) got.push_back(brief(e));
  EXPECT_EQ(got, (std::vector<std::string>{"moved fix login unrefined>refined",
                                           "created b ->unrefined", "created fix login ->unrefined",
                                           "created gone ->unrefined", "created a ->later"}));
  // Within the minute the same answer comes from the cache, even after a new commit.
  git(repo, {"rm", "-q", ".in/b.md"});
  git(repo, {"commit", "-q", "-m", "Drop b"}, "2026-01-05T10:00:00+00:00");
  reply = ask({{"type", "get_timeline"}, {"limit", 3}}, "timeline");
  EXPECT_EQ(brief(reply["events"][0]), "deleted gone unrefined>-");
  // A request with another limit sees the new commit, the deletion of b coming first.
  reply = ask({{"type", "get_timeline"}, {"limit", 4}}, "timeline");
  EXPECT_EQ(brief(reply["events"][0]), "deleted b unrefined>-");
}

}  // namespace
}  // namespace ostrel::test

namespace ostrel::test {
namespace {

TEST_F(Prompts, AutoRefineRunsInProjectsWithUnrefinedTasksWhileOn) {
  home_.write("Projects/alpha/.in/fix-login.md", "# Fix login\n**Readiness:** unrefined\n");
  control("alpha", 0, 0);
  ASSERT_NO_FATAL_FAILURE(start(60));
  // At first auto-refine is both off and paused.
  EXPECT_EQ(initial_["auto_refine_status"]["paused"], true);
  EXPECT_EQ(initial_["auto_refine_status"]["enabled"], false);

  // The feature flag alone starts nothing: the switch is off until the user turns it on.
  ASSERT_TRUE(client_.send_json({{"type", "set_auto_refine_feature"}, {"enabled", true}}));
  auto status = client_.receive_type("auto_refine_status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["enabled"], true);
  EXPECT_EQ((*status)["state"], "idle");
  // Unpausing starts the work; status pushes are gathered until one reports last_result ok.
  ASSERT_TRUE(client_.send_json({{"type", "set_auto_refine_paused"}, {"paused", false}}));
  std::vector<ojson> seen;
  while (seen.empty() || seen.back()["last_result"] != "ok") {
    status = client_.receive_type("auto_refine_status");
    ASSERT_TRUE(status) << service_->log();
    seen.push_back(*status);
  }
  bool ran = false;
  // Some push must show the run in progress in alpha, the project with an unrefined task.
  for (const ojson& s : seen) ran |= s["state"] == "running" && s["current_project"] == "alpha";
  EXPECT_TRUE(ran);
  EXPECT_EQ(seen.back()["last_project"], "alpha");
  EXPECT_EQ(seen.back()["state"], "idle");
  // The agent ran once, in alpha, with "/refine auto" as its last argument.
  EXPECT_EQ(home_.read("agent.log"),
            (projects_ / "alpha").string() + "|-p --dangerously-skip-permissions /refine auto\n");
  // Background runs are not prompt broadcasts.
  EXPECT_EQ(ask({{"type", "get_prompt_executions"}}, "prompt_executions")["executions"],
            ojson::array());

  // Pausing again is confirmed by a status push.
  ASSERT_TRUE(client_.send_json({{"type", "set_auto_refine_paused"}, {"paused", true}}));
  status = client_.receive_type("auto_refine_status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["paused"], true);
}

}  // namespace
}  // namespace ostrel::test
