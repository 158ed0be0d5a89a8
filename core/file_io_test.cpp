/*
 * Exercises the file helpers against a fresh folder per test: reading only regular files without
 * blocking, atomic writes that keep or tighten the mode, creates and moves that never replace an
 * entry, name variation on clashes, removal of stale temporaries, and folders that appear whole.
 * FileIoTest makes the folder with mkdtemp in SetUp and removes it recursively in TearDown, so
 * each test starts empty and counts of entries in it are exact. The cross-file-system move runs
 * only when a writable /dev/shm lies on another device; otherwise that test is skipped.
 */
#include "core/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

namespace ostrel {
namespace {

// Whole content of a file as text; a file that cannot be opened gives an empty string, which the
// expectations then compare against.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// mkdtemp replaces the six X with a unique suffix and creates the folder, writing into the buffer,
// so the template must be a mutable string; an empty path marks failure, which SetUp asserts
// against.
fs::path make_temp_dir(const fs::path& parent) {
  std::string tmpl = (parent / "fileio-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

// Only the permission bits, including setuid, setgid and sticky, are kept so they compare directly
// with 0640 or 0600; a failed stat gives 0, which no expectation uses as a real mode.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir(fs::temp_directory_path());
    // An ASSERT in SetUp ends the test before its body runs, so no test works in an empty path.
    ASSERT_FALSE(dir_.empty());
  }
  // remove_all also takes whatever a failing test left behind, FIFOs and dangling links included.
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(FileIoTest, ReadTextFileRefusesWhatIsNotARegularFile) {
  std::ofstream(dir_ / "f.txt") << "0123456789";
  auto whole = read_text_file(dir_ / "f.txt");
  EXPECT_TRUE(whole.ok());
  EXPECT_EQ(whole.content, "0123456789");
  EXPECT_FALSE(whole.truncated);

  // With a limit of 4 on ten bytes the content is the first four and truncated is set; a limit
  // equal to the size (10) reads everything without truncated, so the flag means bytes were left
  // over, not that the limit was reached.
  auto capped = read_text_file(dir_ / "f.txt", 4);
  EXPECT_EQ(capped.content, "0123");
  EXPECT_TRUE(capped.truncated);
  EXPECT_FALSE(read_text_file(dir_ / "f.txt", 10).truncated);
#if defined(__linux__)
  // A file whose size the system gives as 0 still has its text.
  EXPECT_NE(read_text_file("/proc/self/status").content.find("Name:"), std::string::npos);
#endif

  // A missing file shows through missing, not through error, and ok() is false for it as well.
  auto missing = read_text_file(dir_ / "none");
  EXPECT_TRUE(missing.missing);
  EXPECT_FALSE(missing.ok());

  // A FIFO with no writer would block an ordinary open or read.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // It must fail without missing being set; a read that opened the FIFO blocking would hang the
  // test here instead of failing.
  auto fifo = read_text_file(dir_ / "fifo");
  EXPECT_FALSE(fifo.ok());
  EXPECT_FALSE(fifo.missing);

  // The test folder itself: a folder is an error, not a missing file.
  auto folder = read_text_file(dir_);
  EXPECT_FALSE(folder.ok());
  EXPECT_FALSE(folder.missing);

  // Links are followed to a regular file.
  fs::create_symlink(dir_ / "f.txt", dir_ / "link");
  EXPECT_EQ(read_text_file(dir_ / "link").content, "0123456789");
}

TEST_F(FileIoTest, AtomicWriteKeepsModeOrMakesItOwnerOnly) {
  fs::path p = dir_ / "config.json";
  // write_file_atomic gives nullopt on success, so ASSERT_FALSE checks that no error text came
  // back.
  ASSERT_FALSE(write_file_atomic(p, "one"));
  EXPECT_EQ(slurp(p), "one");
  // The 0640 set here must survive the next replace, even though the rename puts a different file
  // in place.
  ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
  ASSERT_FALSE(write_file_atomic(p, "two"));
  EXPECT_EQ(slurp(p), "two");
  EXPECT_EQ(mode_of(p), 0640u);

  // owner_only narrows the existing 0640 file to 0600 and gives a brand-new file 0600 as well.
  ASSERT_FALSE(write_file_atomic(p, "secret", FileSecrecy::owner_only));
  EXPECT_EQ(mode_of(p), 0600u);
  ASSERT_FALSE(write_file_atomic(dir_ / "new-secret", "s", FileSecrecy::owner_only));
  EXPECT_EQ(mode_of(dir_ / "new-secret"), 0600u);

  // Nothing is left beside the file, and a failed write leaves the old content.
  int entries = 0;
  // Exactly config.json and new-secret are expected; any temporary left beside them would raise
  // the count.
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 2);
  // The parent folder does not exist, so an error text is expected, and EXPECT_TRUE tests that the
  // optional holds one.
  EXPECT_TRUE(write_file_atomic(dir_ / "no-such-dir" / "x", "y"));
}

TEST_F(FileIoTest, ExclusiveCreateNeverOverwrites) {
  fs::path p = dir_ / "note.md";
  EXPECT_EQ(create_file_exclusive(p, "first").status, CreateStatus::created);
  // The second create reports exists and the first content stays; a missing parent folder gives
  // failed rather than exists.
  EXPECT_EQ(create_file_exclusive(p, "second").status, CreateStatus::exists);
  EXPECT_EQ(slurp(p), "first");
  EXPECT_EQ(create_file_exclusive(dir_ / "none" / "x", "").status, CreateStatus::failed);
}

TEST_F(FileIoTest, MoveNeverReplacesFilesOrFolders) {
  std::ofstream(dir_ / "a.txt") << "a";
  std::ofstream(dir_ / "b.txt") << "b";
  EXPECT_EQ(move_no_replace(dir_ / "a.txt", dir_ / "b.txt").status, MoveStatus::target_exists);
  EXPECT_EQ(slurp(dir_ / "a.txt"), "a");
  EXPECT_EQ(slurp(dir_ / "b.txt"), "b");

  fs::create_directories(dir_ / "d1/inner");
  fs::create_directories(dir_ / "d2");  // empty: rename(2) alone would replace it
  // An empty folder as target must count as taken, and the source folder stays with its contents.
  EXPECT_EQ(move_no_replace(dir_ / "d1", dir_ / "d2").status, MoveStatus::target_exists);
  EXPECT_TRUE(fs::exists(dir_ / "d1/inner"));
  EXPECT_EQ(move_no_replace(dir_ / "a.txt", dir_ / "d2").status, MoveStatus::target_exists);

  // A dangling link is an entry too.
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  // The link points nowhere, so a check that followed links would see no entry; the move must
  // still refuse.
  EXPECT_EQ(move_no_replace(dir_ / "a.txt", dir_ / "dangling").status, MoveStatus::target_exists);

  EXPECT_EQ(move_no_replace(dir_ / "d1", dir_ / "d3").status, MoveStatus::moved);
  EXPECT_TRUE(fs::exists(dir_ / "d3/inner"));
  // A source that does not exist gives failed, not target_exists.
  EXPECT_EQ(move_no_replace(dir_ / "missing", dir_ / "x").status, MoveStatus::failed);
}

TEST_F(FileIoTest, MoveAcrossFileSystems) {
  fs::path shm = "/dev/shm";
  struct stat a, b;
  // Skipped when either stat fails, both paths share a device, or /dev/shm is not writable.
  if (::stat(shm.c_str(), &a) != 0 || ::stat(dir_.c_str(), &b) != 0 || a.st_dev == b.st_dev ||
      ::access(shm.c_str(), W_OK) != 0)
    GTEST_SKIP() << "no second file system at hand";
  fs::path other = make_temp_dir(shm);
  ASSERT_FALSE(other.empty());
  std::ofstream(other / "file.txt") << "payload";
  ASSERT_EQ(::chmod((other / "file.txt").c_str(), 0640), 0);
  fs::create_directories(other / "tree/sub");
  std::ofstream(other / "tree/sub/x") << "x";
  // A fixed time far from now, so a copy that did not carry the modification time across would
  // compare unequal below.
  fs::last_write_time(other / "tree/sub/x", fs::file_time_type() + std::chrono::hours(400000));
  auto old_time = fs::last_write_time(other / "tree/sub/x");
  // A relative link: the move must recreate it as a link, not copy the file it points to.
  fs::create_symlink("sub/x", other / "tree/link");

  auto file = move_no_replace(other / "file.txt", dir_ / "file.txt");
  EXPECT_EQ(file.status, MoveStatus::moved) << file.error;
  EXPECT_EQ(slurp(dir_ / "file.txt"), "payload");
  // The mode set before the move must be carried across the copy.
  EXPECT_EQ(mode_of(dir_ / "file.txt"), 0640u);
  EXPECT_FALSE(entry_exists(other / "file.txt"));

  auto tree = move_no_replace(other / "tree", dir_ / "tree");
  EXPECT_EQ(tree.status, MoveStatus::moved) << tree.error;
  EXPECT_EQ(slurp(dir_ / "tree/sub/x"), "x");
  EXPECT_EQ(fs::last_write_time(dir_ / "tree/sub/x"), old_time);
  EXPECT_TRUE(fs::is_symlink(dir_ / "tree/link"));
  EXPECT_FALSE(entry_exists(other / "tree"));

  // Taken names stay untouched, and nothing is left half-copied.
  std::ofstream(other / "again.txt") << "new";
  // The taken name refuses the move across file systems too: the destination keeps its content and
  // the source stays.
  EXPECT_EQ(move_no_replace(other / "again.txt", dir_ / "file.txt").status,
            MoveStatus::target_exists);
  EXPECT_EQ(slurp(dir_ / "file.txt"), "payload");
  EXPECT_TRUE(entry_exists(other / "again.txt"));
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_)) ++entries;
  // Only file.txt and tree: no hidden partial copy from the refused move is left in the test
  // folder.
  EXPECT_EQ(entries, 2);
  fs::remove_all(other);
}

TEST(ClashNames, CandidatesPerStyle) {
  struct Case {
    const char* name;
    ClashStyle style;
    int attempt;
    const char* want;
  } cases[] = {
      {"note.md", ClashStyle::counter, 0, "note.md"},
      {"note.md", ClashStyle::counter, 1, "note-2.md"},
      {"note.md", ClashStyle::counter, 2, "note-3.md"},
      {"archive.tar.gz", ClashStyle::counter, 1, "archive.tar-2.gz"},
      {"README", ClashStyle::counter, 1, "README-2"},
      {".env", ClashStyle::counter, 1, ".env-2"},
      {"note.md", ClashStyle::timestamp, 1, "note-STAMP.md"},
      {"note.md", ClashStyle::timestamp, 2, "note-STAMP-2.md"},
      {"note.md", ClashStyle::time_of_day, 1, "note-STAMP.md"},
      {"note.md", ClashStyle::time_of_day, 3, "note-STAMP-3.md"},
  };
  // The suffix goes before the last extension only, so archive.tar.gz takes it between tar and gz,
  // while a name without a dot or with only a leading dot takes it at the end; attempt n gives n+1
  // for counter, and the stamp alone at attempt 1, stamp-n after.
  for (const auto& c : cases) {
    EXPECT_EQ(clash_candidate(c.name, c.style, c.attempt, "STAMP"), c.want)
        << c.name << " " << c.attempt;
  }
  EXPECT_EQ(clash_stamp(ClashStyle::counter), "");
  EXPECT_EQ(clash_stamp(ClashStyle::timestamp).size(), 15u);  // YYYYmmdd-HHMMSS
  // HHMMSS, six digits.
  EXPECT_EQ(clash_stamp(ClashStyle::time_of_day).size(), 6u);
}

TEST_F(FileIoTest, FreeNamesAreFoundWithoutReplacing) {
  std::ofstream(dir_ / "task.md") << "old";
  // task.md is taken, so the first free counter name is task-2.md, and the later move skips both
  // and lands on task-3.md.
  auto created = create_file_free_name(dir_, "task.md", "new", ClashStyle::counter);
  ASSERT_TRUE(created.ok);
  EXPECT_EQ(created.path, dir_ / "task-2.md");
  EXPECT_EQ(slurp(dir_ / "task.md"), "old");

  std::ofstream(dir_ / "incoming") << "moved";
  auto moved = move_into_free_name(dir_ / "incoming", dir_, "task.md", ClashStyle::counter);
  ASSERT_TRUE(moved.ok);
  EXPECT_EQ(moved.path, dir_ / "task-3.md");
  EXPECT_EQ(slurp(moved.path), "moved");

  // v1.2 would otherwise read as stem v1 with extension .2; the second folder gets the suffix
  // after the whole name.
  auto d1 = create_dir_free_name(dir_, "v1.2", ClashStyle::counter);
  auto d2 = create_dir_free_name(dir_, "v1.2", ClashStyle::counter);
  ASSERT_TRUE(d1.ok && d2.ok);
  EXPECT_EQ(d2.path, dir_ / "v1.2-2");  // folders take the suffix at the end

  std::ofstream(dir_ / "stamped.txt") << "";
  auto stamped = create_file_free_name(dir_, "stamped.txt", "", ClashStyle::timestamp);
  ASSERT_TRUE(stamped.ok);
  std::string name = stamped.path.filename().string();
  // Only the length is checked, since the stamp depends on the clock; the plain name was taken, so
  // the first stamped variant is expected.
  EXPECT_EQ(name.size(), std::string("stamped-YYYYmmdd-HHMMSS.txt").size()) << name;
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// Sets the modification time back by `by` from the file clock's present.
void age(const fs::path& p, std::chrono::seconds by) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - by);
}

TEST_F(FileIoTest, StaleTemporariesAreRemovedAndEverythingElseStays) {
  // What the writers leave when they are cut short, and names that only look alike.
  std::ofstream(dir_ / "config.json") << "{}";
  fs::path tmp = temporary_beside(dir_ / "config.json", "tmp");
  fs::path moving = temporary_beside(dir_ / "sub" / "note.md", "moving");
  fs::path building = temporary_beside(dir_ / "sub" / "deep" / "task", "building");
  // Left unaged, so it stays younger than the 60 second limit below.
  fs::path young = temporary_beside(dir_ / "projects.json", "tmp");
  fs::create_directories(building);
  std::ofstream(building / "README.md") << "# half";
  for (const auto& p : {tmp, moving, young}) std::ofstream(p) << "partial";
  const std::vector<std::string> others = {".config.json.tmp-12345",         // not our suffix
                                           ".config.json.tmp-ABCDEF123456",  // upper case
                                           "config.json.tmp-0123456789ab",   // not hidden
                                           ".x.backup-0123456789ab", ".tmp-0123456789ab"};
  for (const auto& name : others) std::ofstream(dir_ / name) << "keep";
  // Five minutes is well past the 60 second limit used below; the building folder is aged itself,
  // not its README.
  for (const auto& p : {tmp, moving, building}) age(p, std::chrono::minutes(5));
  for (const auto& name : others) age(dir_ / name, std::chrono::minutes(5));

  // Depth 0 sees only the test folder itself, where tmp is; moving lies in sub and building in
  // sub/deep, which depth 2 reaches.
  EXPECT_EQ(remove_stale_temporaries(dir_, 0, std::chrono::seconds(60)), 1);  // only the top
  EXPECT_EQ(remove_stale_temporaries(dir_, 2, std::chrono::seconds(60)), 2);
  for (const auto& p : {tmp, moving, building}) EXPECT_FALSE(entry_exists(p)) << p;
  EXPECT_TRUE(entry_exists(young));  // may belong to a write under way
  for (const auto& name : others) EXPECT_TRUE(entry_exists(dir_ / name)) << name;
  EXPECT_EQ(slurp(dir_ / "config.json"), "{}");
}

TEST_F(FileIoTest, AFolderIsBuiltUnderAHiddenNameAndAppearsWhole) {
  fs::create_directories(dir_ / "shot");
  std::vector<std::string> seen_inside;
  // Records the name of the folder it fills and checks that the final name is not yet visible.
  auto fill = [&](const fs::path& folder, const std::string& name) -> std::optional<std::string> {
    // Never visible under its final name while it is being filled.
    seen_inside.push_back(folder.filename().string());
    EXPECT_FALSE(entry_exists(dir_ / name));
    return write_file_atomic(folder / "README.md", "# " + name);
  };
  // shot is taken, so the folder is built for shot-2 and fill is called once with that name.
  auto placed = build_folder_free_name(dir_, "shot", ClashStyle::counter, fill);
  ASSERT_TRUE(placed.ok) << placed.error;
  EXPECT_EQ(placed.path, dir_ / "shot-2");
  EXPECT_EQ(slurp(dir_ / "shot-2" / "README.md"), "# shot-2");
  // One call only, since no clash arose while building; the folder filled was the hidden
  // temporary.
  ASSERT_EQ(seen_inside.size(), 1u);
  EXPECT_TRUE(is_temporary_name(seen_inside[0])) << seen_inside[0];

  // The error text of fill is returned unchanged, and the half-built hidden folder must be
  // removed.
  auto failed = build_folder_free_name(
      dir_, "broken", ClashStyle::counter,
      [](const fs::path&, const std::string&) { return std::optional<std::string>("disk full"); });
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "disk full");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"shot", "shot-2"}));  // nothing half-built is left
}

}  // namespace
}  // namespace ostrel
