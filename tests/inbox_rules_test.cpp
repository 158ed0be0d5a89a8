// Black-box tests of the inbox filter rules in the watcher: the real service in a temporary home,
// a stand-in xdg-open on PATH, the filter file edited and applied over the WebSocket.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/blackbox.h"

namespace ostrel::test {
namespace {

// Two projects under Projects, a Dropbox/.in inbox, a Desktop and a folder outside the watch
// roots; the filter file is not written here, so tests that never call write_rules start without
// it.
class InboxRules : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = free_port();
    ASSERT_NE(port_, 0);
    projects_ = home_.path() / "Projects";
    // home_.write returns the written file's path, so parent_path gives the project folder.
    acme_ = home_.write("Projects/Acme/CLAUDE.md", "# acme\n").parent_path();
    beta_ = home_.write("Projects/Beta/CLAUDE.md", "# beta\n").parent_path();
    inbox_ = home_.path() / "Dropbox" / ".in";
    fs::create_directories(inbox_);
    desktop_ = home_.path() / "Desktop";
    fs::create_directories(desktop_);
    outside_ = home_.path() / "outside";
    fs::create_directories(outside_);
    filters_ = home_.path() / ".claude" / "inbox-filters.yaml";
    // The script appends each argument it receives to $HOME/opened.txt, one per line, so opened()
    // can count how many times the service asked to open a file; owner_all makes it executable.
    fs::path opener =
        home_.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$HOME/opened.txt\"\n");
    fs::permissions(opener, fs::perms::owner_all);
  }

  void start() {
    home_.write(".varnholt-config.json", R"({"websocket_port": )" + std::to_string(port_) +
                                             R"(, "debounce_seconds": 1, "watch_dirs": [")" +
                                             projects_.string() + R"("]})");
    // bin is put first on PATH so the service runs this xdg-open rather than the system's.
    std::string path = (home_.path() / "bin").string() + ":" + getenv("PATH");
    service_ = RunningProgram::start(
        {built_program("watcher/varnholt-service"), home_.path(), {{"PATH", path}}});
    ASSERT_TRUE(service_);
    ASSERT_TRUE(service_->wait_for_log("Initial scan complete")) << service_->log();
    ASSERT_TRUE(client_.connect(port_));
    ASSERT_TRUE(client_.receive_type("initial"));
  }

  // Sends a request and waits for the named reply type; when none comes it records a failure with
  // the request and the service log and returns an empty object, so later checks fail rather than
  // dereference nothing.
  ojson ask(const ojson& request, const std::string& reply_type) {
    EXPECT_TRUE(client_.send_json(request));
    auto reply = client_.receive_type(reply_type);
    EXPECT_TRUE(reply) << request.dump() << "\n" << service_->log();
    return reply ? *reply : ojson::object();
  }

  // The rules text must already be indented list items under "filters:"; project_paths maps acme,
  // beta and elsewhere, which points outside the watch roots, and has no entry for any other
  // target.
  void write_rules(const std::string& rules) {
    write_file(filters_, "filters:\n" + rules + "project_paths:\n  acme: " + acme_.string() +
                             "\n  beta: " + beta_.string() + "\n  elsewhere: " + outside_.string() +
                             "\n");
  }

  // One entry per argument passed to xdg-open, in the order received.
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::istringstream in(home_.read("opened.txt"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TempHome home_;
  int port_ = 0;
  fs::path projects_, acme_, beta_, inbox_, desktop_, outside_, filters_;
  std::unique_ptr<RunningProgram> service_;
  WsClient client_;
};

TEST_F(InboxRules, FilterFileMessages) {
  ASSERT_NO_FATAL_FAILURE(start());
  // A missing file is created from the template.
  ojson reply = ask({{"type", "get_inbox_filters"}}, "inbox_filters_content");
  // The reply keeps its keys in insertion order, so this checks that timestamp is the second key.
  EXPECT_EQ(std::next(reply.begin()).key(), "timestamp");
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["path"], filters_.string());
  // Asking for the filters created the file, and the reply's content is exactly what is now on
  // disk.
  const std::string tmpl = read_file(filters_);
  EXPECT_EQ(reply["content"], tmpl);
  EXPECT_TRUE(tmpl.starts_with("# Inbox routing filters for /check command\n"));

  // Broken YAML is refused and leaves the file as it was.
  reply = ask({{"type", "save_inbox_filters"}, {"content", "filters:\n\t- target: a\n"}},
              "inbox_filters_saved");
  EXPECT_EQ(reply["success"], false);
  EXPECT_TRUE(json_string(reply, "error").starts_with("Invalid YAML: ")) << reply.dump();
  EXPECT_EQ(read_file(filters_), tmpl);

  const std::string saved = "filters:\n  - target: acme\n    patterns:\n      - acme\n";
  reply = ask({{"type", "save_inbox_filters"}, {"content", saved}}, "inbox_filters_saved");
  EXPECT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(read_file(filters_), saved);

  // The blank rule joins the list, and the file is opened for the user to fill it in.
  reply = ask({{"type", "add_inbox_filter"}}, "add_inbox_filter_result");
  EXPECT_EQ(reply, (ojson{{"type", "add_inbox_filter_result"}, {"success", true}}));
  EXPECT_EQ(read_file(filters_), saved +
                                     "\n  # --- New rule (fill in and remove this comment) ---\n"
                                     "  - match: filename\n    pattern: \"\"\n    target: \"\"\n");
  // Two lines are expected: adding a rule already opened the file once, and this request opens it
  // a second time.
  reply = ask({{"type", "open_inbox_filters"}}, "inbox_filters_opened");
  EXPECT_EQ(reply["path"], filters_.string());
  ASSERT_TRUE(wait_until([&] { return opened().size() == 2; })) << home_.read("opened.txt");
  EXPECT_EQ(opened(), (std::vector<std::string>{filters_.string(), filters_.string()}));

  // Suggestions from the inbox's file names, skipping prefixes that are targets already.
  for (int i = 1; i <= 3; ++i) write_file(inbox_ / ("zeta-" + std::to_string(i) + ".md"), "z");
  write_file(inbox_ / "acme-1.txt", "a");
  write_file(inbox_ / "acme-2.txt", "a");
  reply = ask({{"type", "get_filter_suggestions"}}, "filter_suggestions");
  EXPECT_EQ(reply["success"], true);
  ASSERT_EQ(reply["suggestions"].size(), 1u) << reply.dump();
  EXPECT_EQ(reply["suggestions"][0]["pattern"], "zeta-*");
  EXPECT_EQ(reply["suggestions"][0]["count"], 3);
}

TEST_F(InboxRules, ScanFilesInboxItemsByTheRules) {
  // A filename rule to acme, a content rule to beta, one rule whose target lies outside the watch
  // roots and one whose target has no project path.
  write_rules(
      "  - pattern: \"acme-*\"\n    target: acme\n"
      "  - match: content\n    contains: quarterly\n    target: beta\n"
      "  - match: filename\n    pattern: \"away-*\"\n    target: elsewhere\n"
      "  - match: filename\n    pattern: \"lost-*\"\n    target: nowhere\n");
  ASSERT_NO_FATAL_FAILURE(start());
  // The upper-case name still matches "acme-*", and "Quarterly" matches "quarterly", which shows
  // matching ignores case.
  write_file(inbox_ / "ACME-call.md", "ring them\n");
  write_file(inbox_ / "report.md", "The Quarterly numbers\n");
  write_file(inbox_ / "away-note.md", "x\n");
  write_file(inbox_ / "lost-note.md", "x\n");
  write_file(inbox_ / "keep.md", "nothing to match\n");
  // A file inside a subfolder and a hidden file also match "acme-*" but must stay where they are.
  write_file(inbox_ / "done" / "acme-old.md", "x\n");
  write_file(inbox_ / ".acme-hidden.md", "x\n");
  // A file of the same name already waits in acme/.in, so the moved file has to land under another
  // name that starts with ACME-call-.
  write_file(acme_ / ".in" / "ACME-call.md", "already here\n");

  ASSERT_TRUE(client_.send_json({{"type", "rescan"}}));
  // The wait watches report.md because the content rule is the last move the scan is checked for.
  ASSERT_TRUE(wait_until([&] { return fs::exists(beta_ / ".in" / "report.md"); }))
      << service_->log();
  EXPECT_FALSE(fs::exists(inbox_ / "ACME-call.md"));
  // The clash keeps the file already there.
  EXPECT_EQ(read_file(acme_ / ".in" / "ACME-call.md"), "already here\n");
  // Exactly one renamed copy is expected, holding the inbox file's text, next to the untouched
  // original.
  int in_acme = 0;
  for (const auto& e : fs::directory_iterator(acme_ / ".in")) {
    if (e.path().filename().string().starts_with("ACME-call-")) {
      ++in_acme;
      EXPECT_EQ(read_file(e.path()), "ring them\n");
    }
  }
  EXPECT_EQ(in_acme, 1);
  // Two moves are counted: ACME-call.md and report.md; away-note.md fails and lost-note.md has no
  // project path.
  EXPECT_TRUE(service_->wait_for_log("Auto-filter: moved 2 item(s) from primary inbox"))
      << service_->log();
  EXPECT_EQ(service_->log_count("Auto-filter: moved 'report.md' \u2192 beta/.in/ (matched filter "
                                "for 'beta')"),
            1u);
  // A target outside the watch roots receives nothing and no folder is made there.
  EXPECT_TRUE(fs::exists(inbox_ / "away-note.md"));
  EXPECT_FALSE(fs::exists(outside_ / ".in"));
  // At least once, since the failed move may be logged by more than one scan.
  EXPECT_GE(service_->log_count("Auto-filter: failed to move 'away-note.md'"), 1u);
  for (const char* stays : {"lost-note.md", "keep.md", "done/acme-old.md", ".acme-hidden.md"}) {
    EXPECT_TRUE(fs::exists(inbox_ / stays)) << stays;
  }
  // The update after the scan counts the filed items.
  auto update = client_.receive_type("update");
  ASSERT_TRUE(update);
}

TEST_F(InboxRules, WhileRoutingIsPausedScansMoveNothingUntilResumed) {
  write_rules("  - pattern: \"acme-*\"\n    target: acme\n");
  ASSERT_NO_FATAL_FAILURE(start());
  // Waiting for the pause reply makes sure routing is paused before the file appears in the inbox.
  ASSERT_TRUE(client_.send_json({{"type", "set_pause_inbox_routing"}, {"paused", true}}));
  ASSERT_TRUE(client_.receive_type("pause_state_inbox_routing"));
  write_file(inbox_ / "acme-call.md", "ring them\n");
  // Two rescans, each confirmed by its update, show the file stays through more than one scan
  // while paused.
  ASSERT_TRUE(client_.send_json({{"type", "rescan"}}));
  ASSERT_TRUE(client_.receive_type("update"));
  ASSERT_TRUE(client_.send_json({{"type", "rescan"}}));
  ASSERT_TRUE(client_.receive_type("update"));
  EXPECT_TRUE(fs::exists(inbox_ / "acme-call.md")) << service_->log();

  // The resume is not confirmed; the following rescan moves the file, which the wait on acme/.in
  // shows.
  ASSERT_TRUE(client_.send_json({{"type", "set_pause_inbox_routing"}, {"paused", false}}));
  ASSERT_TRUE(client_.send_json({{"type", "rescan"}}));
  EXPECT_TRUE(wait_until([&] { return fs::exists(acme_ / ".in" / "acme-call.md"); }))
      << service_->log();
}

TEST_F(InboxRules, DesktopFiltersMoveMatchingEntries) {
  // A front-matter rule with a field target, a filename pattern for acme and a keyword rule for
  // beta.
  write_rules(
      "  - match: frontmatter\n    field: project\n    target: _from_field\n"
      "  - pattern: \"acme-*\"\n    target: acme\n"
      "  - patterns: [beta]\n    target: beta\n");
  write_file(desktop_ / "acme-todo.md", "x\n");
  fs::create_directories(desktop_ / "acme-assets");
  fs::create_directories(desktop_ / "beta-folder");
  write_file(desktop_ / "notes.md", "about Beta\n");
  write_file(desktop_ / "front.md", "---\nproject: acme\n---\n");
  write_file(desktop_ / ".acme-hidden.md", "x\n");
  ASSERT_NO_FATAL_FAILURE(start());

  // Switched off: nothing moves.
  ojson reply =
      ask({{"type", "apply_desktop_filters"}, {"enabled", false}}, "apply_desktop_filters_result");
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["items_moved"], 0);
  EXPECT_TRUE(fs::exists(desktop_ / "acme-todo.md"));

  reply =
      ask({{"type", "apply_desktop_filters"}, {"one_shot", true}}, "apply_desktop_filters_result");
  EXPECT_EQ(std::next(reply.begin()).key(), "timestamp");
  EXPECT_EQ(reply["user_triggered"], true);
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["items_moved"], 3) << reply.dump() << service_->log();
  EXPECT_EQ(reply["message"], "Moved 3 item(s) from Desktop to project inboxes");
  EXPECT_TRUE(fs::exists(acme_ / ".in" / "acme-todo.md"));
  EXPECT_TRUE(fs::is_directory(acme_ / ".in" / "acme-assets"));
  EXPECT_TRUE(fs::exists(beta_ / ".in" / "notes.md"));
  // Keyword rules never take a folder, front matter is not read here, hidden entries stay.
  for (const char* stays : {"beta-folder", "front.md", ".acme-hidden.md"}) {
    EXPECT_TRUE(fs::exists(desktop_ / stays)) << stays;
  }
  EXPECT_EQ(service_->log_count("Desktop filter: moved 'acme-todo.md' \u2192 acme/.in/"), 1u);

  // Nothing left to match: success with none moved; broken rules: the reason.
  reply = ask({{"type", "apply_desktop_filters"}}, "apply_desktop_filters_result");
  EXPECT_EQ(reply["items_moved"], 0);
  EXPECT_EQ(reply["user_triggered"], false);
  // An unclosed list is broken YAML, and the reply carries the load error rather than a count.
  write_file(filters_, "filters: [\n");
  reply = ask({{"type", "apply_desktop_filters"}}, "apply_desktop_filters_result");
  EXPECT_EQ(reply["success"], false);
  EXPECT_TRUE(json_string(reply, "message").starts_with("Could not load filters: "));
  fs::remove(filters_);
  reply = ask({{"type", "apply_desktop_filters"}}, "apply_desktop_filters_result");
  EXPECT_EQ(reply["message"], "No inbox filters file found");
}

TEST_F(InboxRules, DryRunListsWhatWouldMoveAndMovesNothing) {
  write_rules("  - pattern: \"acme-*\"\n    target: acme\n");
  write_file(inbox_ / "acme-plan.md", "x\n");
  write_file(inbox_ / "beta-plan.md", "about the Beta launch\n");
  write_file(inbox_ / "zeta-plan.md", "x\n");
  write_file(desktop_ / "acme-photo.png", "x");
  ASSERT_NO_FATAL_FAILURE(start());

  // Indexes the preview's items by name, so each file is checked whatever order the reply lists
  // them in.
  auto by_name = [](const ojson& reply) {
    std::map<std::string, ojson> out;
    for (const ojson& item : reply["items"]) out[json_string(item, "name")] = item;
    return out;
  };
  // The saved rules.
  ojson reply = ask({{"type", "preview_inbox_filters"}}, "inbox_filters_preview");
  EXPECT_EQ(reply["success"], true) << reply.dump();
  auto items = by_name(reply);
  ASSERT_EQ(items.size(), 4u) << reply.dump();
  EXPECT_EQ(items["acme-plan.md"]["would_move"], true);
  // Rules are numbered from 1, so acme-plan.md matched the first saved rule.
  EXPECT_EQ(items["acme-plan.md"]["rule"], 1);
  EXPECT_EQ(items["acme-plan.md"]["target"], "acme");
  EXPECT_EQ(items["acme-plan.md"]["source"], "Inbox");
  EXPECT_EQ(items["acme-photo.png"]["would_move"], true);
  EXPECT_EQ(items["acme-photo.png"]["source"], "Desktop");
  EXPECT_EQ(items["beta-plan.md"]["would_move"], false);
  EXPECT_EQ(items["beta-plan.md"]["reason"], "No rule matches");

  // Text being edited: a keyword rule for beta and one for a target without a folder.
  const std::string edited =
      "filters:\n  - target: beta\n    patterns:\n      - launch\n"
      "  - target: zeta\n    patterns:\n      - zeta\n"
      "project_paths:\n  beta: " +
      beta_.string() + "\n";
  // The content field previews unsaved text in place of the saved rules: beta-plan.md now matches
  // "launch", and acme-plan.md no longer matches anything.
  reply = ask({{"type", "preview_inbox_filters"}, {"content", edited}}, "inbox_filters_preview");
  items = by_name(reply);
  EXPECT_EQ(items["beta-plan.md"]["would_move"], true);
  EXPECT_EQ(items["beta-plan.md"]["matched"], "launch");
  EXPECT_EQ(items["acme-plan.md"]["would_move"], false);
  EXPECT_EQ(items["zeta-plan.md"]["would_move"], false);
  // zeta-plan.md matches the second rule by name, but zeta has no project path, so it would not
  // move and the reason says why.
  EXPECT_EQ(items["zeta-plan.md"]["rule"], 2);
  EXPECT_EQ(items["zeta-plan.md"]["reason"], "No project path for 'zeta'");

  reply =
      ask({{"type", "preview_inbox_filters"}, {"content", "filters: ["}}, "inbox_filters_preview");
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["items"], ojson::array());

  // Nothing moved.
  for (const char* name : {"acme-plan.md", "beta-plan.md", "zeta-plan.md"}) {
    EXPECT_TRUE(fs::exists(inbox_ / name)) << name;
  }
  EXPECT_TRUE(fs::exists(desktop_ / "acme-photo.png"));
  // No preview created the target's inbox folder.
  EXPECT_FALSE(fs::exists(acme_ / ".in"));
}

}  // namespace
}  // namespace ostrel::test
