/*
 * Tests keep_corrupt_copy and write_target in a temporary folder: a damaged file is copied once
 * with its mode, new damage gets a second copy, and writes through chains of relative, absolute,
 * dangling and looping links land where the chain ends.
 */
#include "core/stored_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "core/file_io.h"

namespace ostrel {
namespace {

class StoredFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "stored-XXXXXX").string();
    // mkdtemp edits the string's buffer in place, so the created folder's name is read back from
    // tmpl.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Lists the copies kept for one file name by their "<name>.corrupt-" prefix.
  std::vector<fs::path> copies_of(const std::string& name) const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path().filename().string().starts_with(name + ".corrupt-")) out.push_back(e.path());
    }
    return out;
  }

  fs::path dir_;
};

TEST_F(StoredFilesTest, ACorruptFileIsKeptOnceWithItsModeAndEachNewDamageAgain) {
  fs::path file = dir_ / "config.json";
  std::ofstream(file) << R"({"token": "secret", )";
  ::chmod(file.c_str(), 0600);
  auto copy = keep_corrupt_copy(file);
  ASSERT_TRUE(copy);
  EXPECT_EQ(read_text_file(*copy).content, R"({"token": "secret", )");
  struct stat st {};
  ASSERT_EQ(::stat(copy->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // "config.json.corrupt-" is 11 plus 9 characters, so the first 20 characters of the copy's name
  // must equal that prefix.
  EXPECT_EQ(file.filename().string() + ".corrupt-", copy->filename().string().substr(0, 20));

  // Read again at the next scan: the same bytes are not kept twice.
  EXPECT_EQ(keep_corrupt_copy(file), copy);
  EXPECT_EQ(copies_of("config.json").size(), 1u);
  // Damaged again differently within the same second: a second copy beside the first.
  std::ofstream(file) << "[";
  auto second = keep_corrupt_copy(file);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *copy);
  EXPECT_EQ(copies_of("config.json").size(), 2u);
}

TEST_F(StoredFilesTest, WritesGoThroughLinksToTheirEnd) {
  fs::create_directories(dir_ / "dotfiles");
  fs::path target = dir_ / "dotfiles" / "config.json";
  std::ofstream(target) << "{}";
  // The chain config.json to middle.json (absolute) to dotfiles/config.json (relative to
  // middle.json's folder) exercises both kinds of target.
  fs::create_symlink("dotfiles/config.json", dir_ / "middle.json");  // relative
  fs::create_symlink(dir_ / "middle.json", dir_ / "config.json");    // absolute
  fs::create_symlink("nowhere.json", dir_ / "dangling.json");
  fs::create_symlink("loop-b", dir_ / "loop-a");
  fs::create_symlink("loop-a", dir_ / "loop-b");
  // Expected results are compared after lexically_normal because write_target returns joined,
  // unnormalised paths.
  const std::vector<std::pair<fs::path, fs::path>> cases = {
      {dir_ / "config.json", target},
      {dir_ / "dotfiles" / "config.json", target},
      {dir_ / "dangling.json", dir_ / "nowhere.json"},
      {dir_ / "plain.json", dir_ / "plain.json"},
  };
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(fs::path(write_target(path)).lexically_normal(), expected) << path;
  // The two links point at each other, so only the hop limit ends the walk; the test only asks
  // that it returns a path.
  EXPECT_FALSE(write_target(dir_ / "loop-a").empty());  // ends, wherever

  // write_file_atomic gives no value on success; writing to the chain's end must leave config.json
  // a link and change the real file.
  ASSERT_FALSE(write_file_atomic(write_target(dir_ / "config.json"), R"({"a": 1})"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "config.json"));
  EXPECT_EQ(read_text_file(target).content, R"({"a": 1})");
}

}  // namespace
}  // namespace ostrel
