#include <gtest/gtest.h>

#include <fstream>

#include "platform/reminder_store.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

std::vector<Reminder> fetch(ReminderStore& store, const ReminderList& list) {
  std::vector<Reminder> out;
  store.fetch_reminders(list, [&](std::vector<Reminder> found) { out = std::move(found); });
  return out;
}

class IcalReminderStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ical-reminders-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::ofstream(dir_ / "home.ics") << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
                                        "X-WR-CALNAME:Home\r\n"
                                        "BEGIN:VTODO\r\nUID:a1\r\nSUMMARY:Call the bank\r\n"
                                        "DUE:20250101T120000Z\r\nEND:VTODO\r\n"
                                        "BEGIN:VTODO\r\nUID:a2\r\nSUMMARY:Old one\r\n"
                                        "STATUS:COMPLETED\r\nEND:VTODO\r\n"
                                        "BEGIN:VTODO\r\nUID:a3\r\nSUMMARY:No date\r\nEND:VTODO\r\n"
                                        "END:VCALENDAR\r\n";
    std::ofstream(dir_ / "notes.txt") << "not a list";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(IcalReminderStoreTest, ReadsListsAndReminders) {
  auto store = make_ical_reminder_store(dir_);
  EXPECT_EQ(store->access(), ReminderAccess::full_access);
  auto lists = store->reminder_lists();
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].id, "home.ics");
  EXPECT_EQ(lists[0].title, "Home");
  auto reminders = fetch(*store, lists[0]);
  ASSERT_EQ(reminders.size(), 3u);
  EXPECT_EQ(reminders[0].title, "Call the bank");
  EXPECT_FALSE(reminders[0].completed);
  ASSERT_TRUE(reminders[0].due);
  EXPECT_EQ(std::chrono::system_clock::to_time_t(*reminders[0].due), 1735732800);
  EXPECT_TRUE(reminders[1].completed);
  EXPECT_FALSE(reminders[2].due);
}

TEST_F(IcalReminderStoreTest, SavedChangesAreReadBack) {
  auto store = make_ical_reminder_store(dir_);
  auto list = store->reminder_lists().at(0);
  Reminder r = fetch(*store, list).at(0);
  r.title = "MOVED - " + r.title;
  r.completed = true;
  std::string error;
  ASSERT_TRUE(store->save_reminder(r, &error)) << error;

  auto again = fetch(*make_ical_reminder_store(dir_), list);
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0].title, "MOVED - Call the bank");
  EXPECT_TRUE(again[0].completed);
  EXPECT_EQ(again[2].title, "No date");  // the others are untouched

  Reminder unknown = r;
  unknown.id = "nope";
  EXPECT_FALSE(store->save_reminder(unknown, &error));
  Reminder outside = r;
  outside.list_id = "../home.ics";
  EXPECT_FALSE(store->save_reminder(outside, &error));
}

TEST_F(IcalReminderStoreTest, MissingFolderHasNoLists) {
  auto store = make_ical_reminder_store(dir_ / "missing");
  EXPECT_EQ(store->access(), ReminderAccess::full_access);
  EXPECT_TRUE(store->reminder_lists().empty());
}

}  // namespace
}  // namespace ostrel
