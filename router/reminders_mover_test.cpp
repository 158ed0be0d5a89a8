/*
 * Runs RemindersMover against an in-memory store in a fresh temporary folder. One test makes the
 * store's saves fail and checks that no task file is left behind. The other plants a journal from
 * a run that was cut short, then checks that recover() completes it without doubling anything.
 */
#include "router/reminders_mover.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <tuple>

#include "core/json.h"
#include "platform/reminder_store_test_support.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class RemindersMoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's with a unique suffix and creates the folder; the inbox and the
    // journal's state folder are not created here, so the mover has to create them itself.
    char tmpl[] = "/tmp/reminders-mover-XXXXXX";
    dir_ = mkdtemp(tmpl);
    inbox_ = dir_ / "inbox";
    journal_ = dir_ / "state" / "moves.json";
    store_ = std::make_shared<MemoryReminderStore>();
    store_->add_list({"l", "List"});
  }
  void TearDown() override { fs::remove_all(dir_); }

  void add(const std::string& id, const std::string& title, bool completed = false) {
    Reminder r;
    r.id = id;
    r.list_id = "l";
    r.title = title;
    r.completed = completed;
    store_->add_reminder(r);
  }
  std::map<std::string, std::string> inbox_files() const {
    std::map<std::string, std::string> out;
    // A missing inbox counts as empty instead of letting directory_iterator throw.
    if (!fs::exists(inbox_)) return out;
    for (const auto& e : fs::directory_iterator(inbox_)) {
      std::ifstream in(e.path());
      out[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
  }
  // Each call builds a fresh mover with no filter, so every open reminder is wanted and nothing
  // carries over between runs except the journal and the files on disk.
  RemindersMover mover() { return RemindersMover(store_, inbox_, journal_); }

  fs::path dir_, inbox_, journal_;
  std::shared_ptr<MemoryReminderStore> store_;
};

TEST_F(RemindersMoverTest, AReminderThatCannotBeMarkedKeepsNoTaskFile) {
  add("a", "Call the bank");
  // With saves failing the reminder cannot be marked completed, so the test expects it counted as
  // failed and no task file left in the inbox.
  store_->fail_saves("read-only");
  ReminderMoveResult result = mover().move_all();
  EXPECT_EQ(result.moved, 0);
  EXPECT_EQ(result.failed, 1);
  EXPECT_TRUE(inbox_files().empty());
  EXPECT_FALSE(store_->find("a")->completed);

  store_->fail_saves("");
  // The next run is expected to move the same reminder; its title gives the file name, "Call the
  // bank" becoming call-the-bank.md with "# Call the bank\n" inside.
  result = mover().move_all();
  EXPECT_EQ(result.moved, 1);
  EXPECT_EQ(inbox_files(),
            (std::map<std::string, std::string>{{"call-the-bank.md", "# Call the bank\n"}}));
  EXPECT_TRUE(store_->find("a")->completed);
  EXPECT_FALSE(fs::exists(journal_));
}

TEST_F(RemindersMoverTest, AnInterruptedRunIsFinishedFromItsJournal) {
  add("cut", "Cut short");
  add("none", "Never written");
  add("done", "Already done", /*completed=*/true);
  fs::create_directories(inbox_);
  std::ofstream(inbox_ / "cut-short.md") << "# Cut";  // the run died while writing it
  std::ofstream(inbox_ / "already-done.md") << "# Already done\n";
  // Each journal entry has the fields the mover's journal holds: id, list, title, text and path.
  // The three cases are a file cut short, a file never written, and a reminder already completed
  // with its file in place.
  ojson moves = ojson::array();
  for (auto [id, title, name] : {std::tuple{"cut", "Cut short", "cut-short.md"},
                                 {"none", "Never written", "never-written.md"},
                                 {"done", "Already done", "already-done.md"}}) {
    moves.push_back({{"id", id},
                     {"list", "l"},
                     {"title", title},
                     {"text", std::string("# ") + title + "\n"},
                     {"path", (inbox_ / name).string()}});
  }
  fs::create_directories(journal_.parent_path());
  std::ofstream(journal_) << ojson{{"moves", moves}}.dump();

  ReminderMoveResult result = mover().recover();
  // Only "cut" and "none" count as moved; the already completed one is not counted, and the
  // partial "# Cut" file is expected to hold the journal's full text afterwards.
  EXPECT_EQ(result.moved, 2);
  EXPECT_EQ(inbox_files(),
            (std::map<std::string, std::string>{{"already-done.md", "# Already done\n"},
                                                {"cut-short.md", "# Cut short\n"},
                                                {"never-written.md", "# Never written\n"}}));
  EXPECT_TRUE(store_->find("cut")->completed);
  EXPECT_TRUE(store_->find("none")->completed);
  EXPECT_FALSE(fs::exists(journal_));
  EXPECT_EQ(mover().move_all().moved, 0);  // nothing left, nothing doubled
}

}  // namespace
}  // namespace ostrel
