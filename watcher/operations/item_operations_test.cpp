/*
 * Runs the item handlers against a real temporary tree: HOME points at a temp folder holding a
 * watch root with project "acme", an inbox folder, a Desktop folder, and a file outside every
 * allowed place. Each call goes through run, which rebuilds the stored settings and a
 * RequestContext so that follow-up kinds can be checked. Refusal cases snapshot the whole tree
 * with tree_picture before and after, to show that nothing on disk changed.
 */
#include "watcher/operations/item_operations.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "core/encoding.h"
#include "platform/opener.h"
#include "watcher/fake_service_test_support.h"

namespace ostrel {
namespace {

// Records every target instead of opening it and always reports success, so tests can assert which
// folder a handler opened.
class RecordingOpener : public Opener {
 public:
  std::optional<std::string> open(const std::string& target) override {
    opened.push_back(target);
    return std::nullopt;
  }
  std::vector<std::string> opened;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders first, so tests can write deep paths in one call.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Every file and folder under a root with its content, to show that nothing changed.
std::string tree_picture(const fs::path& root) {
  std::string out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    out += it->path().string();
    // A link is listed with its target, and recursion is stopped so the walk never descends into a
    // linked folder.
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

class ItemOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/item_ops_XXXXXX";
    // Resolved with fs::canonical, so the expected paths built from root_ contain no links.
    root_ = fs::canonical(mkdtemp(tmpl));
    home_ = root_ / "home";
    if (const char* h = getenv("HOME")) old_home_ = h;
    // HOME is redirected so everything the settings derive from home lands in the temp tree;
    // TearDown restores or unsets it.
    setenv("HOME", home_.c_str(), 1);
    watch_ = home_ / "W";
    repo_ = watch_ / "Acme" / "Repos" / "acme";
    write_file(repo_ / "CLAUDE.md", "# CLAUDE.md\n");
    fs::create_directories(repo_ / ".in");
    fs::create_directories(home_ / "Dropbox" / ".in");
    fs::create_directories(home_ / "Desktop");
    write_file(root_ / "outside" / "secret.md", "secret\n");
    // The config file holds the watch root and the "readiness" inbox organisation that the move
    // tests depend on.
    write_file(home_ / ".varnholt-config.json", "{\"watch_dirs\": [\"" + watch_.string() +
                                                    "\"], \"inbox_organisation\": \"readiness\"}");
    auto opener = std::make_unique<RecordingOpener>();
    opener_ = opener.get();
    platform_.opener = std::move(opener);
    // The registry is shared with the fake service. The counts seeded for repo_ are what the close
    // tests watch change.
    registry_ = service_.registry;
    (*registry_)[repo_.string()] = {{"pending_task_count", 3},
                                    {"unrefined_task_count", 2},
                                    {"refined_task_count", 1},
                                    {"closed_task_count", 0}};
  }
  void TearDown() override {
    fs::remove_all(root_);
    if (old_home_.empty()) {
      unsetenv("HOME");
    } else {
      setenv("HOME", old_home_.c_str(), 1);
    }
  }

  // Each call resets the stored settings to the watch root plus `extra`, so settings from one call
  // never leak into the next. It keeps the last result for follow_ups and expects every handler to
  // produce a reply.
  ojson run(Handler handler, ojson request, ojson extra = ojson::object()) {
    service_.home = home_;
    service_.config_file = home_ / ".varnholt-config.json";
    service_.stored = {{"watch_dirs", {watch_.string()}}};
    service_.stored.update(extra);
    RequestContext ctx(service_, platform_, "127.0.0.1:50000");
    last_ = handler(request, ctx);
    EXPECT_TRUE(last_.reply.has_value());
    return last_.reply ? *last_.reply : ojson();
  }

  std::vector<FollowUp::Kind> follow_ups() const {
    std::vector<FollowUp::Kind> kinds;
    for (const auto& f : last_.follow_ups) kinds.push_back(f.kind);
    return kinds;
  }

  fs::path root_, home_, watch_, repo_;
  std::string old_home_;
  FakeService service_{ojson::object(), fs::path()};
  std::shared_ptr<ojson> registry_;
  Platform platform_;
  RecordingOpener* opener_ = nullptr;
  HandlerResult last_;
};

TEST_F(ItemOperationsTest, CreateInboxItemWritesTheTaskAndCountsUpOnClashes) {
  ojson request = {{"project_path", repo_.string()}, {"title", "  Fix: the Login! "}};
  ojson reply = run(handle_create_inbox_item, request);
  // The reply starts with `type` and then `timestamp`, before the handler's own fields.
  EXPECT_EQ(reply.begin().key(), "type");
  EXPECT_EQ(std::next(reply.begin()).key(), "timestamp");
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["filename"], "fix-the-login.md");
  EXPECT_EQ(reply["path"], (repo_ / ".in" / "fix-the-login.md").string());
  // A new task gets readiness "unrefined" and roadmap "now" in its text.
  EXPECT_EQ(read_file(repo_ / ".in" / "fix-the-login.md"),
            "# Fix: the Login!\n**Readiness:** unrefined\n**Roadmap:** now\n");
  EXPECT_EQ(follow_ups(), std::vector{FollowUp::Kind::broadcast_update});

  // A second request with the same title gets a counter suffix, and a title with no letters falls
  // back to "untitled".
  EXPECT_EQ(run(handle_create_inbox_item, request)["filename"], "fix-the-login-2.md");
  EXPECT_EQ(run(handle_create_inbox_item,
                {{"project_path", repo_.string()}, {"title", "?!"}})["filename"],
            "untitled.md");
}

TEST_F(ItemOperationsTest, CreateInboxItemTakesTheTitleFromTheBody) {
  // `.in` is removed first to show that the handler creates it again.
  fs::remove_all(repo_ / ".in");
  ojson reply = run(handle_create_inbox_item, {{"project_path", repo_.string()},
                                               {"title", "ignored"},
                                               {"body", "  Call Bob  \nabout the invoice"}});
  EXPECT_EQ(reply["filename"], "call-bob.md");
  // The first body line, trimmed, becomes the title, while the body is kept as sent below the
  // metadata.
  EXPECT_EQ(read_file(repo_ / ".in" / "call-bob.md"),
            "# Call Bob\n**Readiness:** unrefined\n**Roadmap:** now\n\n  Call Bob  \nabout the "
            "invoice\n");
}

TEST_F(ItemOperationsTest, CreateInboxItemWithImageMakesATaskFolder) {
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "data";
  // "gif" is not accepted, so the image is written as screen-shot.png.
  ojson reply = run(handle_create_inbox_item, {{"project_path", repo_.string()},
                                               {"title", "Screen shot"},
                                               {"image_data", base64_encode(png)},
                                               {"image_type", "gif"}});
  fs::path folder = repo_ / ".in" / "screen-shot";
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["filename"], "screen-shot");
  EXPECT_EQ(reply["path"], (folder / "README.md").string());
  EXPECT_EQ(read_file(folder / "screen-shot.png"), png);
  EXPECT_EQ(read_file(folder / "README.md"),
            "# Screen shot\n**Readiness:** unrefined\n**Roadmap:** now\n\n"
            "![screenshot](screen-shot.png)\n");

  reply = run(handle_create_inbox_item, {{"project_path", repo_.string()},
                                         {"title", "Screen shot"},
                                         {"image_data", base64_encode(png)},
                                         {"image_type", "jpg"}});
  // The second image item with the same title gets folder screen-shot-2 and an image named after
  // it with the jpg extension.
  EXPECT_EQ(reply["filename"], "screen-shot-2");
  EXPECT_TRUE(fs::exists(repo_ / ".in" / "screen-shot-2" / "screen-shot-2.jpg"));
}

// Each case must fail with its message and no follow-up. Afterwards the tree must be byte for byte
// what it was.
TEST_F(ItemOperationsTest, CreateInboxItemFailuresTouchNothing) {
  std::string before = tree_picture(root_);
  struct Case {
    ojson request;
    std::string error;
  };
  const Case cases[] = {
      {{{"project_path", repo_.string()}}, "Title is required"},
      {{{"title", "x"}}, "Project path is required"},
      {{{"title", "x"}, {"project_path", (root_ / "outside").string()}},
       "Not a known project: " + (root_ / "outside").string()},
      {{{"title", "x"}, {"project_path", repo_.string() + "/../../.."}},
       "Not a known project: " + repo_.string() + "/../../.."},
      {{{"title", "x"}, {"project_path", repo_.string()}, {"image_data", "not base64!"}},
       "Invalid image data"},
  };
  for (const auto& c : cases) {
    ojson reply = run(handle_create_inbox_item, c.request);
    EXPECT_EQ(reply["success"], false) << c.request.dump();
    EXPECT_EQ(reply["error"], c.error);
    EXPECT_TRUE(follow_ups().empty());
  }
  EXPECT_EQ(tree_picture(root_), before);
}

// Checks the reply, a scan before a broadcast, and the exact text of every scaffold file.
TEST_F(ItemOperationsTest, CreateProjectWritesTheScaffold) {
  ojson reply = run(handle_create_project, {{"name", " My App "}});
  fs::path repo = watch_ / "My App" / "Repos" / "my-app";
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["path"], repo.string());
  EXPECT_EQ(reply["name"], "My App");
  EXPECT_EQ(follow_ups(),
            (std::vector{FollowUp::Kind::debounced_scan, FollowUp::Kind::broadcast_update}));
  EXPECT_TRUE(fs::is_directory(repo / ".in"));
  EXPECT_EQ(read_file(repo / "README.md"), "# My App\n\n*Describe this project here.*\n");
  EXPECT_EQ(read_file(repo / "CLAUDE.md"),
            "# CLAUDE.md\n\nThis file provides guidance to Claude Code when working with code in "
            "this repository.\n\n## Project Purpose\n\n**My App** \xE2\x80\x94 *describe this "
            "project's purpose here*\n");
  EXPECT_EQ(
      read_file(repo / "my-app.code-workspace"),
      "{\n\t\"folders\": [\n\t\t{\n\t\t\t\"path\": \".\"\n\t\t}\n\t],\n\t\"settings\": {}\n}\n");
  EXPECT_EQ(read_file(repo / ".gitignore"), "_vibing/\n.DS_Store\n");

  // A second create of the same name hits the existing repository folder.
  reply = run(handle_create_project, {{"name", "My App"}});
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["error"], "Directory already exists: " + repo.string());
}

TEST_F(ItemOperationsTest, CreateProjectRefusesUnsafeNames) {
  // "Escape" is a link from the watch root to the outside folder. A project under it would land
  // outside, so the name is refused.
  fs::create_symlink(root_ / "outside", watch_ / "Escape");
  std::string before = tree_picture(root_);
  struct Case {
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {"", "Project name is required"}, {"   ", "Project name is required"},
      {"..", "Invalid project name"},   {"../../outside", "Invalid project name"},
      {"a\\b", "Invalid project name"}, {std::string("a\0b", 3), "Invalid project name"},
      {"!!!", "Invalid project name"},  {"Escape", "Invalid project name"},
  };
  for (const auto& c : cases) {
    ojson reply = run(handle_create_project, {{"name", c.name}});
    EXPECT_EQ(reply["success"], false) << c.name;
    EXPECT_EQ(reply["error"], c.error) << c.name;
  }
  EXPECT_EQ(tree_picture(root_), before);

  fs::path missing = root_ / "missing";
  // With a missing first watch root, the existing second root is not tried.
  ojson reply = run(handle_create_project, {{"name", "X"}},
                    {{"watch_dirs", {missing.string(), watch_.string()}}});
  EXPECT_EQ(reply["error"], "Watch directory does not exist: " + missing.string());
}

TEST_F(ItemOperationsTest, MoveTaskItemFollowsTargetsAndAliases) {
  fs::path task = repo_ / ".in" / "t.md";
  write_file(task, "# T\n**Readiness:** unrefined\n**Roadmap:** now\n");
  // "checked" is an alias of "built"; target_project_path is not read by this handler.
  ojson reply = run(handle_move_task_item, {{"task_path", task.string()},
                                            {"target_subdirectory", "checked"},
                                            {"target_project_path", "/elsewhere"}});
  fs::path built = repo_ / ".in" / "built" / "t.md";
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["task_name"], "t.md");
  EXPECT_EQ(reply["new_path"], built.string());
  EXPECT_EQ(reply["target_subdirectory"], "built");
  EXPECT_EQ(reply["message"], "Moved t.md to built");
  EXPECT_EQ(read_file(built), "# T\n**Readiness:** built\n**Roadmap:** now\n");
  EXPECT_EQ(follow_ups(), std::vector{FollowUp::Kind::debounced_scan});

  // A task of the same name already there gets the timestamp suffix.
  write_file(task, "# T again\n");
  reply =
      run(handle_move_task_item, {{"task_path", task.string()}, {"target_subdirectory", "built"}});
  EXPECT_EQ(reply["success"], true);
  std::string moved = fs::path(reply["new_path"].get<std::string>()).filename().string();
  EXPECT_TRUE(moved.starts_with("t-") && moved.ends_with(".md") && moved.size() == 20) << moved;
  EXPECT_EQ(read_file(built), "# T\n**Readiness:** built\n**Roadmap:** now\n");

  // Moving to where it is ends as a metadata change.
  reply =
      run(handle_move_task_item,
          {{"task_path", built.string()}, {"target_subdirectory", "built"}, {"roadmap", "next"}});
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["message"], "Task is already in the target directory");
  EXPECT_EQ(read_file(built), "# T\n**Readiness:** built\n**Roadmap:** next\n");
}

TEST_F(ItemOperationsTest, MoveTaskItemToUxIssuesAndLater) {
  fs::path task = repo_ / ".in" / "u.md";
  write_file(task, "# U\n");
  ojson reply = run(handle_move_task_item,
                    {{"task_path", task.string()}, {"target_subdirectory", "ux-issues"}});
  fs::path issue = repo_ / "_docs" / "feedback" / "u.md";
  EXPECT_EQ(reply["new_path"], issue.string());
  EXPECT_EQ(read_file(issue), "# U\n");

  // From the feedback folder back into the inbox, put off for later.
  reply =
      run(handle_move_task_item,
          {{"task_path", issue.string()}, {"target_subdirectory", "later"}, {"roadmap", "LATER"}});
  EXPECT_EQ(reply["new_path"], (repo_ / ".in" / "later" / "u.md").string());
  EXPECT_EQ(read_file(repo_ / ".in" / "later" / "u.md"), "# U\n**Roadmap:** later\n");
}

TEST_F(ItemOperationsTest, ProjectRootIsFoundFromARoadmapSubfolder) {
  // A bare repository without CLAUDE.md: only the inbox layout points at its root.
  fs::path repo = watch_ / "bare";
  fs::create_directories(repo / ".git");
  fs::path task = repo / ".in" / "next" / "refined" / "deep.md";
  write_file(task, "# Deep\n");
  EXPECT_EQ(find_project_root(task), repo);
  EXPECT_EQ(find_project_root(repo / ".in" / "next" / "deep.md"), repo);
  EXPECT_EQ(find_project_root(repo / "_docs" / "feedback" / "x.md"), repo);

  ojson reply =
      run(handle_move_task_item, {{"task_path", task.string()}, {"target_subdirectory", "refined"}},
          {{"watch_dirs", {watch_.string()}}});
  EXPECT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(reply["new_path"], (repo / ".in" / "refined" / "deep.md").string());
}

// The bad target, the outside file, the link and the config file are all refused, and the tree
// stays the same. A missing task is reported as not found.
TEST_F(ItemOperationsTest, MoveTaskItemRefusesHostileInput) {
  fs::path task = repo_ / ".in" / "t.md";
  write_file(task, "# T\n");
  fs::create_symlink(root_ / "outside" / "secret.md", repo_ / ".in" / "link.md");
  std::string before = tree_picture(root_);
  struct Case {
    ojson request;
    std::string message;
  };
  const Case cases[] = {
      {{{"task_path", task.string()}, {"target_subdirectory", "../../outside"}},
       "Unknown target: ../../outside"},
      {{{"task_path", task.string()}, {"target_subdirectory", ""}}, "Unknown target: "},
      {{{"task_path", (root_ / "outside" / "secret.md").string()},
        {"target_subdirectory", "refined"}},
       "Task is not in a project inbox: " + (root_ / "outside" / "secret.md").string()},
      {{{"task_path", (repo_ / ".in" / "link.md").string()}, {"target_subdirectory", "refined"}},
       "Task is not in a project inbox: " + (repo_ / ".in" / "link.md").string()},
      {{{"task_path", (home_ / ".varnholt-config.json").string()},
        {"target_subdirectory", "closed"}},
       "Task is not in a project inbox: " + (home_ / ".varnholt-config.json").string()},
      {{{"task_path", (repo_ / ".in" / "nope.md").string()}, {"target_subdirectory", "refined"}},
       "Task file not found"},
  };
  for (const auto& c : cases) {
    ojson reply = run(handle_move_task_item, c.request);
    EXPECT_EQ(reply["success"], false) << c.request.dump();
    EXPECT_EQ(reply["message"], c.message);
  }
  EXPECT_EQ(tree_picture(root_), before);

  // Readiness and roadmap outside their sets are ignored, never used as folder names.
  ojson reply = run(handle_move_task_item, {{"task_path", task.string()},
                                            {"target_subdirectory", "refined"},
                                            {"readiness", "../../../outside"},
                                            {"roadmap", "/tmp"}});
  EXPECT_EQ(reply["new_path"], (repo_ / ".in" / "refined" / "t.md").string());
  EXPECT_EQ(read_file(repo_ / ".in" / "refined" / "t.md"), "# T\n**Readiness:** refined\n");
}

TEST_F(ItemOperationsTest, MoveInboxItemIntoAProject) {
  fs::path item = home_ / "Dropbox" / ".in" / "call-acme.md";
  write_file(item, "call\n");
  // Two workspace files are written, so the reply must name the smaller one, a.code-workspace.
  write_file(repo_ / "b.code-workspace", "{}");
  write_file(repo_ / "a.code-workspace", "{}");
  // A file already holds the item's name in `.in`. The moved item goes under another name, and
  // "taken\n" stays.
  write_file(repo_ / ".in" / "call-acme.md", "taken\n");
  ojson reply = run(handle_move_inbox_item,
                    {{"item_path", item.string()}, {"target_project_path", repo_.string() + "/"}},
                    {{"open_folder_on_move", true}});
  EXPECT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(reply["item_name"], "call-acme.md");
  EXPECT_EQ(reply["target_name"], "acme");
  EXPECT_EQ(reply["target_path"], repo_.string() + "/");
  EXPECT_EQ(reply["workspace_file"], "a.code-workspace");
  EXPECT_EQ(reply["message"], "Moved call-acme.md to acme/.in/");
  EXPECT_FALSE(fs::exists(item));
  EXPECT_EQ(read_file(repo_ / ".in" / "call-acme.md"), "taken\n");
  EXPECT_EQ(opener_->opened, std::vector<std::string>{(repo_ / ".in").string()});
  EXPECT_EQ(follow_ups(), std::vector{FollowUp::Kind::debounced_scan});
}

TEST_F(ItemOperationsTest, MoveInboxItemRefusesWhatIsNotInThePrimaryInbox) {
  // A sibling folder named `.inbox` is not the inbox and must be refused.
  fs::create_directories(home_ / "Dropbox" / ".inbox");
  write_file(home_ / "Dropbox" / ".inbox" / "x.md", "x\n");
  write_file(home_ / "Dropbox" / ".in" / "ok.md", "x\n");
  std::string before = tree_picture(root_);
  const std::string inbox = (home_ / "Dropbox" / ".in").string();
  struct Case {
    std::string item, target, message;
  };
  const Case cases[] = {
      {inbox, repo_.string(), "Source is not within the primary inbox"},
      {home_.string() + "/Dropbox/.inbox/x.md", repo_.string(),
       "Source is not within the primary inbox"},
      {inbox + "/../../.varnholt-config.json", repo_.string(),
       "Source is not within the primary inbox"},
      {inbox + "/missing.md", repo_.string(), "Source file not found"},
      {inbox + "/ok.md", (root_ / "outside").string(),
       "Not a known project: " + (root_ / "outside").string()},
      {inbox + "/ok.md", repo_.string() + "/../../..",
       "Not a known project: " + repo_.string() + "/../../.."},
  };
  for (const auto& c : cases) {
    ojson reply =
        run(handle_move_inbox_item, {{"item_path", c.item}, {"target_project_path", c.target}});
    EXPECT_EQ(reply["success"], false) << c.item;
    EXPECT_EQ(reply["message"], c.message) << c.item;
  }
  EXPECT_EQ(tree_picture(root_), before);
}

TEST_F(ItemOperationsTest, MoveInboxItemFilesAnEntryOfAnEnabledFolderConnector) {
  // A Desktop entry is accepted with the default settings, so the move succeeds.
  write_file(home_ / "Desktop" / "notes.md", "from the desktop\n");
  ojson reply =
      run(handle_move_inbox_item, {{"item_path", (home_ / "Desktop" / "notes.md").string()},
                                   {"target_project_path", repo_.string()}});
  EXPECT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(read_file(repo_ / ".in" / "notes.md"), "from the desktop\n");

  // A disabled connector is no source, nor the connector folder itself.
  write_file(home_ / "Desktop" / "kept.md", "x\n");
  // Disabling the connector, or pointing at the connector folder itself, gives the primary-inbox
  // refusal, and the file stays where it was.
  ojson disabled = {
      {"folder_connectors",
       {{{"id", "desktop"}, {"path", (home_ / "Desktop").string()}, {"enabled", false}}}}};
  const std::pair<std::string, ojson> refused[] = {
      {(home_ / "Desktop" / "kept.md").string(), disabled},
      {(home_ / "Desktop").string(), ojson::object()},
  };
  for (const auto& [item, extra] : refused) {
    reply = run(handle_move_inbox_item,
                {{"item_path", item}, {"target_project_path", repo_.string()}}, extra);
    EXPECT_EQ(reply["message"], "Source is not within the primary inbox") << item;
  }
  EXPECT_TRUE(fs::exists(home_ / "Desktop" / "kept.md"));
}

TEST_F(ItemOperationsTest, CloseTwiceThenUndo) {
  fs::path task = repo_ / ".in" / "refined" / "t.md";
  write_file(task, "# T\n");
  ojson reply = run(handle_delete_task_item, {{"item_path", task.string()}});
  fs::path closed = repo_ / ".in" / "closed" / "t.md";
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["message"], "Moved to closed: t.md");
  EXPECT_EQ(reply["original_path"], task.string());
  EXPECT_EQ(reply["closed_path"], closed.string());
  EXPECT_EQ(follow_ups(), std::vector{FollowUp::Kind::debounced_scan});
  // Closing one refined task moves counts in the registry record: refined 1 to 0, pending 3 to 2,
  // closed 0 to 1.
  const ojson& record = (*registry_)[repo_.string()];
  EXPECT_EQ(record["refined_task_count"], 0);
  EXPECT_EQ(record["pending_task_count"], 2);
  EXPECT_EQ(record["closed_task_count"], 1);

  // Closing what is already closed keeps it in the same folder under a counter name.
  reply = run(handle_delete_task_item, {{"item_path", closed.string()}});
  EXPECT_EQ(reply["closed_path"], (repo_ / ".in" / "closed" / "t-2.md").string());
  EXPECT_EQ(record["pending_task_count"], 2);

  // Restoring from the t-2.md path puts the original text back at the task's old place.
  reply = run(handle_restore_task_item,
              {{"item_path", task.string()}, {"closed_path", reply["closed_path"]}});
  EXPECT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(reply["message"], "Restored t.md");
  EXPECT_EQ(read_file(task), "# T\n");
  EXPECT_EQ(follow_ups(), std::vector{FollowUp::Kind::debounced_scan});
}

TEST_F(ItemOperationsTest, CloseFeedbackAndLooseItems) {
  fs::path issue = repo_ / "_docs" / "feedback" / "bug.md";
  write_file(issue, "# Bug\n");
  // Feedback items close into `_docs/feedback/closed`, with a counter on a second close.
  EXPECT_EQ(run(handle_delete_task_item, {{"item_path", issue.string()}})["closed_path"],
            (repo_ / "_docs" / "feedback" / "closed" / "bug.md").string());
  EXPECT_EQ(run(handle_delete_task_item,
                {{"item_path",
                  (repo_ / "_docs" / "feedback" / "closed" / "bug.md").string()}})["closed_path"],
            (repo_ / "_docs" / "feedback" / "closed" / "bug-2.md").string());

  fs::path shot = home_ / "Desktop" / "shot.png";
  write_file(shot, "png");
  // A loose Desktop file closes into a `closed` folder next to it.
  EXPECT_EQ(run(handle_delete_task_item, {{"item_path", shot.string()}})["closed_path"],
            (home_ / "Desktop" / "closed" / "shot.png").string());
}

TEST_F(ItemOperationsTest, RestoreNeverReplacesAndStaysInItsInbox) {
  fs::path task = repo_ / ".in" / "t.md";
  write_file(task, "# T\n");
  ojson closed = run(handle_delete_task_item, {{"item_path", task.string()}});
  std::string closed_path = closed["closed_path"];
  // A new file now sits at the original path, so restoring there must refuse rather than replace
  // it.
  write_file(task, "# New T\n");
  std::string before = tree_picture(root_);
  struct Case {
    ojson request;
    std::string message;
  };
  const Case cases[] = {
      {{{"item_path", task.string()}}, "Nothing to restore: the closed path is missing"},
      {{{"item_path", task.string()}, {"closed_path", closed_path}},
       "Cannot restore: " + task.string() + " already exists"},
      {{{"item_path", (root_ / "outside" / "t.md").string()}, {"closed_path", closed_path}},
       "Cannot restore to " + (root_ / "outside" / "t.md").string()},
      {{{"item_path", (home_ / "Dropbox" / ".in" / "t.md").string()}, {"closed_path", closed_path}},
       "Cannot restore to " + (home_ / "Dropbox" / ".in" / "t.md").string()},
      {{{"item_path", (repo_ / ".in" / "x.md").string()}, {"closed_path", task.string()}},
       "Not a closed task: " + task.string()},
      {{{"item_path", (repo_ / ".in" / "x.md").string()},
        {"closed_path", (home_ / ".varnholt-config.json").string()}},
       "Not a closed task: " + (home_ / ".varnholt-config.json").string()},
  };
  for (const auto& c : cases) {
    ojson reply = run(handle_restore_task_item, c.request);
    EXPECT_EQ(reply["success"], false) << c.request.dump();
    EXPECT_EQ(reply["message"], c.message);
  }
  EXPECT_EQ(tree_picture(root_), before);
}

TEST_F(ItemOperationsTest, ReadSaveAndUpdateTaskFiles) {
  fs::path task = repo_ / ".in" / "t.md";
  write_file(task, "# Old\n**Readiness:** refined\n\nBody\n");
  ojson reply = run(handle_read_task_content, {{"task_path", task.string()}});
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["task_path"], task.string());
  EXPECT_EQ(reply["content"], "# Old\n**Readiness:** refined\n\nBody\n");

  // An update replaces the title and adds a "Done when" line, keeping readiness and body.
  reply = run(handle_update_task_item,
              {{"task_path", task.string()}, {"title", "New"}, {"done_when", "it works"}});
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(read_file(task), "# New\n**Readiness:** refined\n**Done when:** it works\n\nBody\n");

  reply = run(handle_save_task_content, {{"task_path", task.string()}, {"content", "replaced"}});
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(read_file(task), "replaced");

  // Saving never creates a file; a path outside the inboxes is refused.
  fs::path missing = repo_ / ".in" / "missing.md";
  reply = run(handle_save_task_content, {{"task_path", missing.string()}, {"content", "x"}});
  EXPECT_EQ(reply["message"], "File not found: " + missing.string());
  EXPECT_FALSE(fs::exists(missing));
  // Each of the three handlers refuses the config file, whose content must not become "{}".
  for (auto handler :
       {handle_read_task_content, handle_save_task_content, handle_update_task_item}) {
    reply = run(handler, {{"task_path", (home_ / ".varnholt-config.json").string()},
                          {"content", "{}"},
                          {"title", "x"}});
    EXPECT_EQ(reply["success"], false);
  }
  EXPECT_NE(read_file(home_ / ".varnholt-config.json"), "{}");
}

TEST_F(ItemOperationsTest, GetProjectTasksAndOpenPath) {
  write_file(repo_ / ".in" / "t.md", "# T\n");
  ojson reply = run(handle_get_project_tasks, {{"project_path", repo_.string()}});
  EXPECT_EQ(reply["success"], true);
  ASSERT_EQ(reply["items"].size(), 1u);
  EXPECT_EQ(reply["items"][0]["name"], "t.md");
  reply = run(handle_get_project_tasks, {{"project_path", (root_ / "outside").string()}});
  EXPECT_EQ(reply["success"], false);
  EXPECT_TRUE(reply["items"].empty());

  // The reply echoes the path as given, while the opener receives the normalized path.
  reply = run(handle_open_path, {{"path", repo_.string() + "/.in/../CLAUDE.md"}});
  EXPECT_EQ(reply.dump(), ojson({{"type", "open_path_result"},
                                 {"success", true},
                                 {"path", repo_.string() + "/.in/../CLAUDE.md"}})
                              .dump());
  EXPECT_EQ(opener_->opened, std::vector<std::string>{(repo_ / "CLAUDE.md").string()});
  reply = run(handle_open_path, {{"path", "/no/such/path"}});
  EXPECT_EQ(reply["error"], "Path not found: /no/such/path");
}

TEST_F(ItemOperationsTest, AWatchRootWrittenWithATildeCountsForNewProjects) {
  // Not scanned yet: only its watch root lets the path checks accept it.
  registry_->erase(repo_.string());
  // "~/W" expands to the watch root under the redirected HOME, so repo_ and new projects are
  // accepted.
  const ojson tilde = {{"watch_dirs", {"~/W"}}};
  ojson reply = run(handle_get_project_tasks, {{"project_path", repo_.string()}}, tilde);
  EXPECT_EQ(reply["success"], true) << reply.dump();
  reply =
      run(handle_create_inbox_item, {{"project_path", repo_.string()}, {"title", "New"}}, tilde);
  EXPECT_EQ(reply["success"], true) << reply.dump();
  reply = run(handle_create_project, {{"name", "Beta"}}, tilde);
  EXPECT_EQ(reply["path"], (watch_ / "Beta" / "Repos" / "beta").string()) << reply.dump();
}

}  // namespace
}  // namespace ostrel
