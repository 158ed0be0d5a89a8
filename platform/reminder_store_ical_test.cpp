/*
 * Tests the iCalendar reminder store made by make_ical_reminder_store against real files in a
 * fresh temporary folder. Two layouts are covered. In the first, a folder of .ics files makes each
 * file one list of several to-dos. In the second, each subfolder is a list and each file in it
 * holds one to-do. Each fixture writes its files in SetUp and deletes the folder in TearDown, so
 * every test starts from the same content. The tests check list discovery and titles, how STATUS,
 * DUE and RRULE map onto Reminder fields, that a fresh store reads saves back, and that saving
 * keeps other properties and leaves unreadable files alone.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/reminder_store.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Keeps whatever the store hands to the fetch_reminders callback. The vector is only filled if the
// callback runs before fetch_reminders returns; otherwise it comes back empty.
std::vector<Reminder> fetch(ReminderStore& store, const ReminderList& list) {
  std::vector<Reminder> out;
  store.fetch_reminders(list, [&](std::vector<Reminder> found) { out = std::move(found); });
  return out;
}

class IcalReminderStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing X's in place, so the template must be a writable array rather
    // than a string literal.
    char tmpl[] = "/tmp/ical-reminders-XXXXXX";
    dir_ = mkdtemp(tmpl);
    // One calendar with three to-dos: one open with a UTC due time, one completed, and one with no
    // date. X-WR-CALNAME supplies the list title, and every line ends in CRLF.
    std::ofstream(dir_ / "home.ics") << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
                                        "X-WR-CALNAME:Home\r\n"
                                        "BEGIN:VTODO\r\nUID:a1\r\nSUMMARY:Call the bank\r\n"
                                        "DUE:20250101T120000Z\r\nEND:VTODO\r\n"
                                        "BEGIN:VTODO\r\nUID:a2\r\nSUMMARY:Old one\r\n"
                                        "STATUS:COMPLETED\r\nEND:VTODO\r\n"
                                        "BEGIN:VTODO\r\nUID:a3\r\nSUMMARY:No date\r\nEND:VTODO\r\n"
                                        "END:VCALENDAR\r\n";
    // A file without the .ics extension, which must not be taken for a list.
    std::ofstream(dir_ / "notes.txt") << "not a list";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(IcalReminderStoreTest, ReadsListsAndReminders) {
  auto store = make_ical_reminder_store(dir_);
  // A folder-backed store reports full access with nothing to ask the user.
  EXPECT_EQ(store->access(), ReminderAccess::full_access);
  auto lists = store->reminder_lists();
  ASSERT_EQ(lists.size(), 1u);
  // The list id is the file name, while the title comes from X-WR-CALNAME.
  EXPECT_EQ(lists[0].id, "home.ics");
  EXPECT_EQ(lists[0].title, "Home");
  auto reminders = fetch(*store, lists[0]);
  ASSERT_EQ(reminders.size(), 3u);
  EXPECT_EQ(reminders[0].title, "Call the bank");
  EXPECT_FALSE(reminders[0].completed);
  ASSERT_TRUE(reminders[0].due);
  // The trailing Z makes DUE a UTC time, so it converts to a fixed count of seconds since the
  // epoch whatever the machine's time zone.
  EXPECT_EQ(std::chrono::system_clock::to_time_t(*reminders[0].due), 1735732800);
  // Reminders come back in the order they appear in the file.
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
  // The store fills error on failure, and the assertion prints it.
  ASSERT_TRUE(store->save_reminder(r, &error)) << error;

  // A second store reads the file again from disk, so this checks what was written rather than
  // anything the first store kept in memory.
  auto again = fetch(*make_ical_reminder_store(dir_), list);
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0].title, "MOVED - Call the bank");
  EXPECT_TRUE(again[0].completed);
  EXPECT_EQ(again[2].title, "No date");  // the others are untouched

  Reminder unknown = r;
  unknown.id = "nope";
  // An id that no to-do in the list carries cannot be saved.
  EXPECT_FALSE(store->save_reminder(unknown, &error));
  Reminder outside = r;
  outside.list_id = "../home.ics";
  // A list id that climbs out of the folder with ".." is refused.
  EXPECT_FALSE(store->save_reminder(outside, &error));
}

TEST_F(IcalReminderStoreTest, MissingFolderHasNoLists) {
  // A folder that does not exist yields no lists and still reports full access, not an error.
  auto store = make_ical_reminder_store(dir_ / "missing");
  EXPECT_EQ(store->access(), ReminderAccess::full_access);
  EXPECT_TRUE(store->reminder_lists().empty());
}

// The vdir layout: one folder per list, one file per to-do.
class VdirReminderStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vdir-reminders-XXXXXX";
    dir_ = mkdtemp(tmpl);
    fs::create_directories(dir_ / "work");
    fs::create_directories(dir_ / "home");
    // Only "work" gets a displayname file; "home" must fall back to its folder name as its title.
    std::ofstream(dir_ / "work" / "displayname") << "Work\n";
    // w1 carries properties the Reminder fields do not model: a parameterised X- property, a
    // two-value CATEGORIES, COLOR and an alarm. The save test checks that they survive.
    write("work/w1.ics",
          "UID:w1\r\nSUMMARY:Send invoice\r\nX-FOO;X-BAR=1:keep me\r\n"
          "CATEGORIES:money,admin\r\nCOLOR:turquoise\r\n"
          "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n");
    // The file name differs from the UID, so a save has to find the to-do by UID, not by file
    // name.
    write("work/other-name.ics", "UID:w2\r\nSUMMARY:Water plants\r\nRRULE:FREQ=WEEKLY\r\n");
    // A dot-prefixed temporary file, which the store must skip.
    write("work/.w3.ics.tmp.ics", "UID:w3\r\nSUMMARY:half written\r\n");
    write("home/h1.ics", "UID:h1\r\nSUMMARY:Old plan\r\nSTATUS:CANCELLED\r\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Wraps the given VTODO body lines in a calendar envelope before writing them.
  void write(const std::string& rel, const std::string& todo) {
    std::ofstream(dir_ / rel) << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
                                 "BEGIN:VTODO\r\n"
                              << todo << "END:VTODO\r\nEND:VCALENDAR\r\n";
  }
  std::string read(const std::string& rel) {
    std::ifstream in(dir_ / rel);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

TEST_F(VdirReminderStoreTest, FoldersAreListsAndFilesAreToDos) {
  auto store = make_ical_reminder_store(dir_);
  auto lists = store->reminder_lists();
  ASSERT_EQ(lists.size(), 2u);
  // "home" comes before "work", and its title is the bare folder name.
  EXPECT_EQ(lists[0].id, "home");
  EXPECT_EQ(lists[0].title, "home");
  EXPECT_EQ(lists[1].title, "Work");
  auto home = fetch(*store, lists[0]);
  ASSERT_EQ(home.size(), 1u);
  EXPECT_TRUE(home[0].completed);  // cancelled is not open either
  auto work = fetch(*store, lists[1]);
  ASSERT_EQ(work.size(), 2u);  // the hidden temporary file is not read
  // Within work, other-name.ics is listed before w1.ics.
  EXPECT_EQ(work[0].title, "Water plants");
  // An RRULE marks the to-do as recurring.
  EXPECT_TRUE(work[0].recurring);
  EXPECT_EQ(work[1].title, "Send invoice");
  EXPECT_FALSE(work[1].recurring);
}

TEST_F(VdirReminderStoreTest, CompletingKeepsEveryOtherProperty) {
  auto store = make_ical_reminder_store(dir_);
  // Marks each to-do in the work list completed and saves it.
  for (const Reminder& found : fetch(*store, store->reminder_lists().at(1))) {
    Reminder done = found;
    done.completed = true;
    std::string error;
    ASSERT_TRUE(store->save_reminder(done, &error)) << error;  // w2 lives in a file of another name
  }
  std::string text = read("work/w1.ics");
  // The parser may split a list value into one property per value; nothing is lost.
  for (const char* kept : {"X-FOO;X-BAR=1:keep me", "money", "admin", "COLOR:turquoise",
                           "BEGIN:VALARM", "TRIGGER:-PT15M", "SUMMARY:Send invoice"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
  }
  EXPECT_NE(text.find("STATUS:COMPLETED"), std::string::npos) << text;
  EXPECT_NE(read("work/other-name.ics").find("STATUS:COMPLETED"), std::string::npos);
  // Fetching again from the same store sees both to-dos completed.
  for (const Reminder& r : fetch(*store, store->reminder_lists().at(1))) EXPECT_TRUE(r.completed);
}

TEST_F(VdirReminderStoreTest, FileThatCannotBeReadBackIsNotRewritten) {
  // A DUE value that cannot be parsed as a date.
  write("home/h2.ics", "UID:h2\r\nSUMMARY:Odd\r\nDUE:not-a-date\r\n");
  const std::string before = read("home/h2.ics");
  auto store = make_ical_reminder_store(dir_);
  // Built by hand; only the id and list_id locate the to-do.
  Reminder r;
  r.id = "h2";
  r.list_id = "home";
  r.title = "Odd";
  r.completed = true;
  std::string error;
  EXPECT_FALSE(store->save_reminder(r, &error));
  EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
  // The save is refused, and the file's bytes stay exactly as they were.
  EXPECT_EQ(read("home/h2.ics"), before);
}

}  // namespace
}  // namespace ostrel
