// Black-box tests of the task and inbox item operations: the real watcher in a temporary home, a
// stand-in xdg-open on PATH, requests over the WebSocket, results checked on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "tests/support/blackbox.h"

namespace ostrel::test {
namespace {

// Every entry under a root with its content: equal pictures mean nothing was touched.
std::string tree_picture(const fs::path& root) {
  // Each entry adds one line: its path, then " -> target" for a symlink or ": content" for a
  // regular file, while a directory shows its path alone, so a created, moved, rewritten or
  // removed file changes the picture.
  std::string out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    std::string name = it->path().filename().string();
    // The service's own log and registry files change on their own.
    if (name.ends_with(".log") || name == "Apps") {
      // For an Apps directory this skips everything under it as well; for a .log file there is
      // nothing below to skip.
      it.disable_recursion_pending();
      continue;
    }
    out += it->path().string();
    // The link test comes first because is_regular_file follows links: a link to a file is
    // pictured by its target path, not by the target's content, and a link to a directory is not
    // descended into.
    if (it->is_symlink()) {
      out += " -> " + fs::read_symlink(it->path()).string();
      it.disable_recursion_pending();
    } else if (it->is_regular_file()) {
      out += ": " + read_file(it->path());
    }
    out += "\n";
  }
  return out;
}

class Operations : public ::testing::Test {
 protected:
  // Lays out a home with one repository (the folder holding CLAUDE.md, under Projects/Acme/Repos),
  // a Dropbox inbox, a Desktop and a folder outside the watched root, and puts an xdg-open script
  // in bin. The service itself starts only in start(), so a test can add files before the first
  // scan.
  void SetUp() override {
    port_ = free_port();
    ASSERT_NE(port_, 0);
    projects_ = home_.path() / "Projects";
    // write returns the written file's path, so repo_ is the acme folder itself.
    repo_ = home_.write("Projects/Acme/Repos/acme/CLAUDE.md", "# acme\n").parent_path();
    fs::create_directories(repo_ / ".in");
    inbox_ = home_.path() / "Dropbox" / ".in";
    fs::create_directories(inbox_);
    fs::create_directories(home_.path() / "Desktop");
    // outside_ lies outside every watched root; the hostile-request test aims its paths here.
    outside_ = home_.write("outside/secret.md", "secret\n").parent_path();
    // Records every opened path, one per line.
    fs::path opener =
        home_.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$HOME/opened.txt\"\n");
    // Without the execute bit the service could not run the script from PATH; the script appends
    // each argument it gets as its own line to $HOME/opened.txt, which opened() reads back.
    fs::permissions(opener, fs::perms::owner_all);
  }

  // The config is written here, not in SetUp, so a test can lay out files first. Only Projects is
  // watched, with a one-second debounce, and open_folder_on_move makes a successful inbox move
  // open the target folder.
  void start() {
    home_.write(".varnholt-config.json", R"({"websocket_port": )" + std::to_string(port_) +
                                             R"(, "debounce_seconds": 1, "watch_dirs": [")" +
                                             projects_.string() +
                                             R"("], "open_folder_on_move": true})");
    // bin goes first on PATH so the service finds the xdg-open script before any system one.
    std::string path = (home_.path() / "bin").string() + ":" + getenv("PATH");
    service_ = RunningProgram::start(
        {built_program("watcher/varnholt-service"), home_.path(), {{"PATH", path}}});
    ASSERT_TRUE(service_);
    // Requests are sent only after the initial scan has been logged, and the log is printed if it
    // never comes.
    ASSERT_TRUE(service_->wait_for_log("Initial scan complete")) << service_->log();
    ASSERT_TRUE(client_.connect(port_));
    // The snapshot sent on connecting is taken here, so tests start reading with later messages.
    ASSERT_TRUE(client_.receive_type("initial"));
  }

  // Sends a request and returns its reply.
  ojson ask(ojson request, const std::string& reply_type) {
    EXPECT_TRUE(client_.send_json(request));
    auto reply = client_.receive_type(reply_type);
    EXPECT_TRUE(reply) << request.dump() << "\n" << service_->log();
    return reply ? *reply : ojson::object();
  }

  // One entry per path handed to xdg-open, in the order they were opened.
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::istringstream in(home_.read("opened.txt"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TempHome home_;
  int port_ = 0;
  fs::path projects_, repo_, inbox_, outside_;
  std::unique_ptr<RunningProgram> service_;
  WsClient client_;
};

TEST_F(Operations, TaskLifecycleFromCreationToUndo) {
  ASSERT_NO_FATAL_FAILURE(start());
  ojson reply = ask({{"type", "create_inbox_item"},
                     {"project_path", repo_.string()},
                     {"title", "Fix: the Login!"}},
                    "create_inbox_item_result");
  // The file name is a slug of the title: "Fix: the Login!" is lowercased, its punctuation dropped
  // and spaces made hyphens, giving fix-the-login.md.
  fs::path task = repo_ / ".in" / "fix-the-login.md";
  // The reply's second key, in its kept order, must be timestamp.
  EXPECT_EQ(std::next(reply.begin()).key(), "timestamp");
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["path"], task.string());
  EXPECT_EQ(read_file(task), "# Fix: the Login!\n**Readiness:** unrefined\n**Roadmap:** now\n");
  // Writing the new file makes the service push an update.
  EXPECT_TRUE(client_.receive_type("update"));
  reply = ask({{"type", "create_inbox_item"},
               {"project_path", repo_.string()},
               {"title", "Fix: the Login!"}},
              "create_inbox_item_result");
  // A second item with the same title gets a -2 suffix instead of replacing the first.
  EXPECT_EQ(reply["filename"], "fix-the-login-2.md");

  reply = ask({{"type", "get_project_tasks"}, {"project_path", repo_.string()}}, "project_tasks");
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["items"].size(), 2u);

  // Updating rewrites the heading and adds a Done when line, keeping the Readiness and Roadmap
  // lines as they were.
  reply = ask({{"type", "update_task_item"},
               {"task_path", task.string()},
               {"title", "Fix login"},
               {"done_when", "users can sign in"}},
              "update_task_item_result");
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(
      read_file(task),
      "# Fix login\n**Readiness:** unrefined\n**Roadmap:** now\n**Done when:** users can sign "
      "in\n");
  reply = ask({{"type", "read_task_content"}, {"task_path", task.string()}},
              "read_task_content_result");
  EXPECT_EQ(reply["content"], read_file(task));
  // Saved content replaces the file word for word; this text drops the Roadmap line and adds a
  // body.
  std::string text = "# Fix login\n**Readiness:** refined\n\nNotes\n";
  reply = ask({{"type", "save_task_content"}, {"task_path", task.string()}, {"content", text}},
              "save_task_content_result");
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(read_file(task), text);

  // Asking for "checked" puts the file in built, the reply names the folder it really went to, and
  // the Readiness line is rewritten to built while the body stays.
  reply = ask({{"type", "move_task_item"},
               {"task_path", task.string()},
               {"target_subdirectory", "checked"}},
              "move_task_item_result");
  fs::path built = repo_ / ".in" / "built" / "fix-the-login.md";
  EXPECT_EQ(reply["new_path"], built.string());
  EXPECT_EQ(reply["target_subdirectory"], "built");
  EXPECT_EQ(read_file(built), "# Fix login\n**Readiness:** built\n\nNotes\n");
  // The ux-issues target moves the file out of .in into the repository's _docs/feedback folder,
  // keeping its text.
  reply = ask({{"type", "move_task_item"},
               {"task_path", built.string()},
               {"target_subdirectory", "ux-issues"}},
              "move_task_item_result");
  fs::path issue = repo_ / "_docs" / "feedback" / "fix-the-login.md";
  EXPECT_EQ(reply["new_path"], issue.string());
  EXPECT_EQ(read_file(issue), "# Fix login\n**Readiness:** built\n\nNotes\n");

  // Close it twice, then undo the second close.
  reply =
      ask({{"type", "delete_task_item"}, {"item_path", issue.string()}}, "delete_task_item_result");
  // Closing moves the item into a closed folder beside it rather than deleting it.
  fs::path closed = repo_ / "_docs" / "feedback" / "closed" / "fix-the-login.md";
  EXPECT_EQ(reply["message"], "Moved to closed: fix-the-login.md");
  EXPECT_EQ(reply["original_path"], issue.string());
  EXPECT_EQ(reply["closed_path"], closed.string());
  reply = ask({{"type", "delete_task_item"}, {"item_path", closed.string()}},
              "delete_task_item_result");
  // Closing the copy already in closed keeps it in that folder, now under a -2 name.
  fs::path closed2 = closed.parent_path() / "fix-the-login-2.md";
  EXPECT_EQ(reply["closed_path"], closed2.string());
  // Restoring takes the closed copy's path and the place it should return to; afterwards the copy
  // is gone and the original text is back.
  reply = ask({{"type", "restore_task_item"},
               {"item_path", issue.string()},
               {"closed_path", closed2.string()}},
              "restore_task_item_result");
  EXPECT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(read_file(issue), "# Fix login\n**Readiness:** built\n\nNotes\n");
  EXPECT_FALSE(fs::exists(closed2));
}

TEST_F(Operations, NewProjectTakesAnInboxItemAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start());
  ojson reply = ask({{"type", "create_project"}, {"name", "My App"}}, "create_project_result");
  // The project folder keeps the given name, "My App", while the repository under Repos uses its
  // slug, my-app.
  fs::path repo = projects_ / "My App" / "Repos" / "my-app";
  EXPECT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(reply["path"], repo.string());
  EXPECT_EQ(
      read_file(repo / "my-app.code-workspace"),
      "{\n\t\"folders\": [\n\t\t{\n\t\t\t\"path\": \".\"\n\t\t}\n\t],\n\t\"settings\": {}\n}\n");
  EXPECT_EQ(read_file(repo / ".gitignore"), "_vibing/\n.DS_Store\n");
  EXPECT_TRUE(fs::is_directory(repo / ".in"));

  // Before any scan has registered it.
  home_.write("Dropbox/.in/idea.md", "idea\n");
  // The move is sent straight after creation, with no update awaited in between.
  reply = ask({{"type", "move_inbox_item"},
               {"item_path", (inbox_ / "idea.md").string()},
               {"target_project_path", repo.string()}},
              "move_inbox_item_result");
  EXPECT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(reply["target_name"], "my-app");
  EXPECT_EQ(reply["workspace_file"], "my-app.code-workspace");
  EXPECT_EQ(reply["message"], "Moved idea.md to my-app/.in/");
  EXPECT_EQ(read_file(repo / ".in" / "idea.md"), "idea\n");
  // The folder is opened after the reply, so the test polls for the first entry.
  EXPECT_TRUE(wait_until([&] { return !opened().empty(); }));
  // Exactly one path was opened, the target's .in folder, because open_folder_on_move is on.
  EXPECT_EQ(opened(), std::vector<std::string>{(repo / ".in").string()});

  // A second project of the same name is refused with the existing folder's path.
  reply = ask({{"type", "create_project"}, {"name", "My App"}}, "create_project_result");
  EXPECT_EQ(reply["error"], "Directory already exists: " + repo.string());
}

TEST_F(Operations, ProjectRootFromARoadmapSubfolderAndOpenPath) {
  // bare is marked as a project only by its .git folder; it is made before start so the first scan
  // finds it.
  fs::path bare = projects_ / "bare";
  fs::create_directories(bare / ".git");
  fs::path task = home_.write("Projects/bare/.in/next/refined/deep.md", "# Deep\n");
  ASSERT_NO_FATAL_FAILURE(start());
  // The task sits two levels down, in next/refined, yet the move lands in .in/built at the project
  // root, not beneath its current folder.
  ojson reply = ask(
      {{"type", "move_task_item"}, {"task_path", task.string()}, {"target_subdirectory", "built"}},
      "move_task_item_result");
  EXPECT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(reply["new_path"], (bare / ".in" / "built" / "deep.md").string());

  // The reply must echo the path exactly as sent, dots included, with no other fields, while the
  // path handed to xdg-open is the normalised .git folder.
  reply = ask({{"type", "open_path"}, {"path", (bare / ".in" / ".." / ".git").string()}},
              "open_path_result");
  EXPECT_EQ(reply.dump(), ojson({{"type", "open_path_result"},
                                 {"success", true},
                                 {"path", (bare / ".in" / ".." / ".git").string()}})
                              .dump());
  EXPECT_TRUE(wait_until([&] { return !opened().empty(); }));
  EXPECT_EQ(opened(), std::vector<std::string>{(bare / ".git").string()});
  // A path that does not exist is refused with its own text in the error.
  reply = ask({{"type", "open_path"}, {"path", "/no/such/thing"}}, "open_path_result");
  EXPECT_EQ(reply["error"], "Path not found: /no/such/thing");
}

TEST_F(Operations, HostileRequestsAreRefusedAndTouchNothing) {
  // Besides a real task and inbox note, the repository's .in gets a link to the outside secret
  // file and a link to the outside folder, so paths can reach out through either.
  home_.write("Projects/Acme/Repos/acme/.in/task.md", "# Task\n");
  home_.write("Dropbox/.in/note.md", "note\n");
  fs::create_symlink(outside_ / "secret.md", repo_ / ".in" / "link.md");
  fs::create_symlink(outside_, repo_ / ".in" / "out");
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string config = (home_.path() / ".varnholt-config.json").string();
  const std::string task = (repo_ / ".in" / "task.md").string();
  const std::string secret = (outside_ / "secret.md").string();
  const std::string link = (repo_ / ".in" / "link.md").string();
  const std::string via_dir = (repo_ / ".in" / "out" / "secret.md").string();
  const std::string dotdot = (repo_ / ".in" / ".." / ".." / ".." / ".." / "outside").string();
  // The picture is taken after start, so whatever the service wrote while starting is already in
  // it; comparing it afterwards shows the refused requests changed nothing anywhere in the home.
  std::string before = tree_picture(home_.path());

  struct Case {
    ojson request;
    std::string reply_type;
  };
  // Each case aims an operation at the outside folder, through dot-dot segments, through a link,
  // at the config file or at the .in folder itself.
  const Case cases[] = {
      {{{"type", "create_inbox_item"}, {"project_path", outside_.string()}, {"title", "x"}},
       "create_inbox_item_result"},
      {{{"type", "create_inbox_item"}, {"project_path", dotdot}, {"title", "x"}},
       "create_inbox_item_result"},
      {{{"type", "create_project"}, {"name", "../../outside"}}, "create_project_result"},
      {{{"type", "create_project"}, {"name", ".."}}, "create_project_result"},
      {{{"type", "move_task_item"}, {"task_path", task}, {"target_subdirectory", "../../x"}},
       "move_task_item_result"},
      {{{"type", "move_task_item"},
        {"task_path", task},
        {"target_subdirectory", "refined"},
        {"readiness", "../../../outside"},
        {"roadmap", "../.."}},
       ""},  // accepted: the values are ignored (checked below)
      {{{"type", "move_task_item"}, {"task_path", secret}, {"target_subdirectory", "closed"}},
       "move_task_item_result"},
      {{{"type", "move_task_item"}, {"task_path", link}, {"target_subdirectory", "closed"}},
       "move_task_item_result"},
      {{{"type", "move_inbox_item"},
        {"item_path", (inbox_ / ".." / ".." / ".varnholt-config.json").string()},
        {"target_project_path", repo_.string()}},
       "move_inbox_item_result"},
      {{{"type", "move_inbox_item"},
        {"item_path", (inbox_ / "note.md").string()},
        {"target_project_path", outside_.string()}},
       "move_inbox_item_result"},
      {{{"type", "delete_task_item"}, {"item_path", config}}, "delete_task_item_result"},
      {{{"type", "delete_task_item"}, {"item_path", secret}}, "delete_task_item_result"},
      {{{"type", "delete_task_item"}, {"item_path", via_dir}}, "delete_task_item_result"},
      {{{"type", "delete_task_item"}, {"item_path", (repo_ / ".in").string()}},
       "delete_task_item_result"},
      {{{"type", "restore_task_item"}, {"item_path", secret + ".x"}, {"closed_path", task}},
       "restore_task_item_result"},
      {{{"type", "read_task_content"}, {"task_path", config}}, "read_task_content_result"},
      {{{"type", "read_task_content"}, {"task_path", link}}, "read_task_content_result"},
      {{{"type", "save_task_content"}, {"task_path", config}, {"content", "{}"}},
       "save_task_content_result"},
      {{{"type", "save_task_content"}, {"task_path", via_dir}, {"content", "x"}},
       "save_task_content_result"},
      {{{"type", "update_task_item"}, {"task_path", secret}, {"title", "x"}},
       "update_task_item_result"},
      {{{"type", "get_project_tasks"}, {"project_path", outside_.string()}}, "project_tasks"},
  };
  for (const auto& c : cases) {
    // The case with no reply type is expected to succeed and would change the tree, so it is left
    // out here and sent after the comparison.
    if (c.reply_type.empty()) continue;
    ojson reply = ask(c.request, c.reply_type);
    EXPECT_EQ(reply["success"], false) << c.request.dump() << " -> " << reply.dump();
  }
  EXPECT_EQ(tree_picture(home_.path()), before);

  // This relies on the accepted case staying at index 5: the move lands in refined and its
  // Readiness line follows the target folder, not the readiness value sent.
  ojson reply = ask(cases[5].request, "move_task_item_result");
  EXPECT_EQ(reply["new_path"], (repo_ / ".in" / "refined" / "task.md").string()) << reply.dump();
  EXPECT_EQ(read_file(repo_ / ".in" / "refined" / "task.md"), "# Task\n**Readiness:** refined\n");
}

}  // namespace
}  // namespace ostrel::test
