/*
 * Tests the naming of reminder task files, their text, and InboxRouter's reminder routing against
 * an in-memory reminder store in a temporary folder. A filters file sends titles containing "bank"
 * or "acme" to project acme, whose task files land in acme/.in. A fixed classifier and a fake HTTP
 * server that answers like a local model server provide the language-model fallback and check that
 * only sure answers move reminders. Other cases cover a failed save, an existing task file, the
 * machine's own file-based store chosen through XDG_DATA_HOME, and route_all.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/reminder_store_test_support.h"
#include "router/inbox_router.h"
#include "tests/support/fake_http_server.h"

namespace ostrel {
namespace {

TEST(ReminderFileName, SlugWithWordBoundaryCut) {
  // Each case pairs a title with the exact file name expected.
  struct Case {
    std::string title;
    std::string name;
  } cases[] = {
      {"Call the bank about the mortgage", "call-the-bank-about-the-mortgage.md"},
      {"  Re: Q3 -- budget!! ", "re-q3-budget.md"},
      {"\u65e5\u672c \u2605", "untitled.md"},  // no ASCII letters or digits
      {"\u00c9t\u00e9", "t.md"},               // accented letters count as other
      {"", "untitled.md"},
      {"Caf\u00e9 menu", "caf-menu.md"},
      {std::string(120, 'a'), std::string(100, 'a') + ".md"},  // no hyphen: all 100 stay
  };
  for (const auto& c : cases) EXPECT_EQ(reminder_file_name(c.title), c.name) << c.title;

  // Builds "word0 word6 word12 ..." until the title is at least 130 characters, so the
  // 100-character cut falls inside a word.
  std::string title;
  while (title.size() < 130) title += "word" + std::to_string(title.size()) + " ";
  std::string name = reminder_file_name(title);
  // Removes ".md" to get the stem.
  std::string stem = name.substr(0, name.size() - 3);
  EXPECT_LE(stem.size(), 100u);
  EXPECT_NE(stem.back(), '-');
  // It ends at a whole word of the slug.
  std::string slug = title;
  // The title is already lowercase letters, digits and spaces, so its slug is the title with each
  // space turned into a hyphen.
  for (char& c : slug) c = c == ' ' ? '-' : c;
  // The stem followed by a hyphen is a prefix of the slug, so the partly cut word was dropped
  // whole.
  EXPECT_EQ(slug.compare(0, stem.size() + 1, stem + "-"), 0);
}

TEST(ReminderTaskText, HeadingAndDueLine) {
  // Fields in the order used by add(): id, list, title, completed, due.
  Reminder r{"1", "l", "Pay rent", false, std::nullopt};
  EXPECT_EQ(reminder_task_text(r), "# Pay rent\n");
  r.due = std::chrono::system_clock::from_time_t(1735732800);  // 2025-01-01 12:00:00 UTC
  EXPECT_EQ(reminder_task_text(r), "# Pay rent\n\nDue: 2025-01-01 12:00:00 +0000\n");
}

// Returns "auto" only for "Fix the build"; "Sort the garage" gets "suggest", which the router does
// not act on.
class FixedClassifier : public ProjectClassifier {
 public:
  std::optional<ClassifierAnswer> classify_project(std::string_view title,
                                                   std::string_view) override {
    if (title == "Sort the garage")
      return ClassifierAnswer{"acme", "suggest", "maybe", 0, "ollama"};
    if (title == "Fix the build") return ClassifierAnswer{"acme", "auto", "code", 0, "ollama"};
    return std::nullopt;
  }
};

class ReminderRoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/reminder-routing-XXXXXX";
    // mkdtemp replaces the X's to create a new, unique directory.
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ / "acme");
    // Titles containing "bank" or "acme" go to target acme, whose project path is under the
    // temporary root.
    std::ofstream(root_ / "filters.yaml")
        << "filters: [{target: acme, patterns: [bank, acme]}]\n"
        << "project_paths: {acme: " << (root_ / "acme").string() << "}\n";
    store_ = std::make_shared<MemoryReminderStore>();
    store_->add_list({"home", "Home"});
    store_->add_list({"work", "Work"});
  }
  void TearDown() override { fs::remove_all(root_); }

  // Each call makes a new router over the same store, so only the store and the files carry state
  // from one run to the next.
  std::unique_ptr<InboxRouter> router() {
    ojson config = {{"inbox_routing",
                     {{"inbox_dir", (root_ / "inbox").string()},
                      {"filters_path", (root_ / "filters.yaml").string()}}}};
    RouterFallbacks fallbacks;
    fallbacks.llm = std::make_unique<FixedClassifier>();
    return std::make_unique<InboxRouter>(config, store_, std::move(fallbacks));
  }
  void add(const std::string& id, const std::string& list, const std::string& title,
           bool completed = false) {
    store_->add_reminder({id, list, title, completed, std::nullopt});
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path acme_in() const { return root_ / "acme" / ".in"; }

  fs::path root_;
  std::shared_ptr<MemoryReminderStore> store_;
};

TEST_F(ReminderRoutingTest, RoutesOpenRemindersAndMarksThemMoved) {
  add("1", "home", "Call the bank about the mortgage");
  // The second reminder with the same title gets a clash name, which makes three files in total.
  add("2", "work", "Call the bank about the mortgage");  // same title: a second file
  // Reminders 3 (completed) and 4 (moved prefix) are filtered out before routing and appear in no
  // count; 5 is the one skipped.
  add("3", "work", "Ask ACME for a quote", /*completed=*/true);
  add("4", "work", "MOVED - acme follow-up");
  add("5", "home", "Sort the garage");  // only a suggestion: stays open
  add("6", "home", "Fix the build");    // the classifier is sure

  ReminderRouteResult r = router()->route_reminders();
  EXPECT_EQ(r.to_json(), (ojson{{"moved", 3}, {"skipped", 1}, {"errors", 0}, {"llm_routed", 1}}));
  EXPECT_EQ(read(acme_in() / "call-the-bank-about-the-mortgage.md"),
            "# Call the bank about the mortgage\n");
  EXPECT_EQ(read(acme_in() / "fix-the-build.md"), "# Fix the build\n");
  int files = 0;
  for (const auto& e : fs::directory_iterator(acme_in())) {
    (void)e;
    ++files;
  }
  // Two bank reminders plus "fix-the-build.md".
  EXPECT_EQ(files, 3);
  for (const char* id : {"1", "2", "6"}) {
    auto saved = store_->find(id);
    EXPECT_TRUE(saved->completed) << id;
    EXPECT_EQ(saved->title.rfind("MOVED - ", 0), 0u) << id;
  }
  EXPECT_FALSE(store_->find("5")->completed);
  EXPECT_EQ(store_->find("4")->title, "MOVED - acme follow-up");

  // Routed reminders are never routed twice.
  EXPECT_EQ(router()->route_reminders().moved, 0);
}

TEST_F(ReminderRoutingTest, FailedSaveRemovesTheTaskFile) {
  add("1", "home", "Call the bank");
  // The task file is created first, then removed when marking the reminder fails.
  store_->fail_saves("store is read-only");
  ReminderRouteResult r = router()->route_reminders();
  EXPECT_EQ(r.errors, 1);
  EXPECT_EQ(r.moved, 0);
  EXPECT_FALSE(fs::exists(acme_in() / "call-the-bank.md"));
  EXPECT_FALSE(store_->find("1")->completed);
}

TEST_F(ReminderRoutingTest, ExistingTaskFileIsKept) {
  add("1", "home", "Call the bank");
  fs::create_directories(acme_in());
  // A file with the planned name already exists; routing still succeeds, under a different name.
  std::ofstream(acme_in() / "call-the-bank.md") << "mine";
  EXPECT_EQ(router()->route_reminders().moved, 1);
  EXPECT_EQ(read(acme_in() / "call-the-bank.md"), "mine");
}

TEST_F(ReminderRoutingTest, WithoutAStoreItUsesTheMachinesOwn) {
  fs::path data = root_ / "data";
  fs::create_directories(data / "ostrel" / "reminders");
  std::ofstream(data / "ostrel" / "reminders" / "inbox.ics")
      << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\n"
         "BEGIN:VTODO\r\nUID:x1\r\nSUMMARY:Call the bank\r\n"
         "DUE:20250101T120000Z\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
  // Points the router's own store at the calendar file written above.
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  ojson config = {{"inbox_routing", {{"filters_path", (root_ / "filters.yaml").string()}}}};
  // A null store makes the router create the machine's own store.
  InboxRouter router(config, nullptr, RouterFallbacks{});
  EXPECT_EQ(router.route_reminders().moved, 1);
  // Unset so later tests do not see this data folder.
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(read(acme_in() / "call-the-bank.md"),
            "# Call the bank\n\nDue: 2025-01-01 12:00:00 +0000\n");
  EXPECT_EQ(router.route_reminders().moved, 0);  // marked moved and completed in the file
}

TEST_F(ReminderRoutingTest, RouteAllRunsFilesThenReminders) {
  fs::create_directories(root_ / "inbox");
  std::ofstream(root_ / "inbox" / "acme-note.md") << "x";
  add("1", "home", "Call the bank");
  // "acme-note.md" matches the acme pattern; the result reports files and reminders in separate
  // sections.
  ojson r = router()->route_all();
  EXPECT_EQ(r["files"]["moved"], 1);
  EXPECT_EQ(r["reminders"]["moved"], 1);
}

// The fallback as the service builds it: the language model on a local server, asked about the
// titles no rule places; only a sure answer moves a reminder.
TEST_F(ReminderRoutingTest, UnmatchedRemindersFallBackToTheLanguageModel) {
  // The tags request lists one model; each generate request gets an answer chosen by which quoted
  // title appears in the prompt.
  test::FakeHttpServer ollama([](const test::FakeRequest& r) {
    if (r.path == "/api/tags") {
      return test::FakeResponse(200, R"({"models": [{"name": "llama3.2:3b"}]})");
    }
    std::string prompt = ojson::parse(r.body)["prompt"];
    std::string answer = R"({"project": "none"})";
    if (prompt.find("\"Fix the build\"") != std::string::npos) {
      answer = R"({"project": "acme", "confidence": "high", "reasoning": "code"})";
    } else if (prompt.find("\"Sort the garage\"") != std::string::npos) {
      answer = R"({"project": "acme", "confidence": "medium", "reasoning": "maybe"})";
    }
    return test::FakeResponse(200, ojson{{"response", answer}}.dump());
  });
  ojson config = {{"inbox_routing",
                   {{"inbox_dir", (root_ / "inbox").string()},
                    {"filters_path", (root_ / "filters.yaml").string()}}},
                  {"llm_routing", {{"ollama_url", ollama.base_url() + "/"}}},
                  {"embedding_routing", {{"enabled", false}}}};
  InboxRouter router(config, store_);
  add("1", "home", "Call the bank");  // a rule places it; the model is not asked
  add("2", "home", "Fix the build");
  add("3", "home", "Sort the garage");
  add("4", "home", "Water the plants");

  ReminderRouteResult r = router.route_reminders();
  // Moved: the bank reminder (by a rule) and "Fix the build" (by the model with "high"); skipped:
  // "Sort the garage" ("medium") and "Water the plants" ("none").
  EXPECT_EQ(r.to_json(), (ojson{{"moved", 2}, {"skipped", 2}, {"errors", 0}, {"llm_routed", 1}}));
  EXPECT_EQ(read(acme_in() / "fix-the-build.md"), "# Fix the build\n");
  EXPECT_FALSE(store_->find("3")->completed);
  // Three generate calls, one per reminder no rule placed; the tags list is fetched once for the
  // whole run.
  EXPECT_EQ(ollama.request_count("/api/generate"), 3u);
  EXPECT_EQ(ollama.request_count("/api/tags"), 1u);
}

}  // namespace
}  // namespace ostrel
