/*
 * Tests BeneathRoot against a fresh temporary tree: a root folder "repo" holding .in/sub/task.md,
 * a folder "outside" beside it holding a file with other text, and two links inside the root that
 * point at that outside folder and at that outside file. Every test runs once for each Resolution
 * value, so both ways of resolving paths must pass the same checks. Reads, atomic writes, folder
 * creation and moves must work inside the root and fail for every path that leaves it, while a
 * link as the last part of a path is handled as an entry of its own. Opening refuses a root
 * reached through a link or given as a relative path.
 */
#include "core/beneath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

namespace ostrel {
namespace {

using Resolution = BeneathRoot::Resolution;

// A root with folders and files inside, a secret outside, and links from inside to outside.
class BeneathTest : public ::testing::TestWithParam<Resolution> {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "beneath-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so it needs the string's own writable buffer rather
    // than a copy.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    // The temporary folder may itself be reached through a link; canonical resolves that, since
    // otherwise the root below it would be reached through a link and open would refuse it, as the
    // third test shows.
    base_ = fs::canonical(tmpl);
    root_ = base_ / "repo";
    fs::create_directories(root_ / ".in" / "sub");
    fs::create_directories(base_ / "outside" / "sub");
    write(root_ / ".in" / "sub" / "task.md", "# Task\n");
    write(base_ / "outside" / "sub" / "task.md", "SECRET\n");
    // One link leads out to a folder and the next to a file, so escaping through a middle part of
    // a path and through its last part are both covered.
    fs::create_symlink(base_ / "outside" / "sub", root_ / ".in" / "linked");
    fs::create_symlink(base_ / "outside" / "sub" / "task.md", root_ / ".in" / "linked.md");
    std::string error;
    auto opened = BeneathRoot::open(root_, &error, GetParam());
    ASSERT_TRUE(opened) << error;
    beneath_.emplace(std::move(*opened));
  }
  void TearDown() override { fs::remove_all(base_); }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path base_, root_;
  std::optional<BeneathRoot> beneath_;
};

// Every way out of the root, for every kind of access.
const std::vector<std::string> kWaysOut = {
    ".in/linked/task.md",     ".in/linked.md", ".in/../../outside/sub/task.md",
    "../outside/sub/task.md", "/etc/passwd",   ""};

TEST_P(BeneathTest, ReadsAndWritesStayBelowTheRootAndFollowNoLink) {
  TextRead task = beneath_->read_text(".in/sub/task.md");
  ASSERT_TRUE(task.ok()) << task.error;
  EXPECT_EQ(task.content, "# Task\n");
  EXPECT_TRUE(beneath_->read_text(".in/sub/none.md").missing);
  EXPECT_FALSE(beneath_->read_text(".in/sub").ok());  // a folder

  ::chmod((root_ / ".in" / "sub" / "task.md").c_str(), 0640);
  // write_atomic and make_dirs give a falsy result on success and a truthy one on failure, so
  // ASSERT_FALSE here means the write worked.
  ASSERT_FALSE(beneath_->write_atomic(".in/sub/task.md", "# New\n"));
  EXPECT_EQ(read(root_ / ".in" / "sub" / "task.md"), "# New\n");
  struct stat st {};
  ASSERT_EQ(::stat((root_ / ".in" / "sub" / "task.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  for (const auto& way : kWaysOut) {
    EXPECT_FALSE(beneath_->read_text(way).ok()) << way;
    // The empty path is never written, and the link at the end is skipped because writing to it
    // succeeds by replacing the link, which the lines after the loop check.
    if (way.empty() || way.starts_with(".in/linked.md")) continue;  // replaced below, not written
    EXPECT_TRUE(beneath_->write_atomic(way, "PWNED")) << way;
  }
  // A link at the end is replaced by the new file, its target left alone.
  ASSERT_FALSE(beneath_->write_atomic(".in/linked.md", "# Mine\n"));
  EXPECT_FALSE(fs::is_symlink(root_ / ".in" / "linked.md"));
  EXPECT_EQ(read(base_ / "outside" / "sub" / "task.md"), "SECRET\n");
}

TEST_P(BeneathTest, FoldersAndMovesStayBelowTheRoot) {
  ASSERT_FALSE(beneath_->make_dirs(".in/closed/deep"));
  EXPECT_TRUE(fs::is_directory(root_ / ".in" / "closed" / "deep"));
  EXPECT_TRUE(beneath_->make_dirs(".in/linked/new"));
  EXPECT_FALSE(fs::exists(base_ / "outside" / "sub" / "new"));

  // Occupying closed/task.md makes the counter style pass over attempt 0 and place the move at
  // task-2.md.
  write(root_ / ".in" / "closed" / "task.md", "taken");
  auto placed = beneath_->move_into_free_name(".in/sub/task.md", *beneath_, ".in/closed", "task.md",
                                              ClashStyle::counter);
  ASSERT_TRUE(placed.ok) << placed.error;
  EXPECT_EQ(placed.path, root_ / ".in" / "closed" / "task-2.md");
  EXPECT_EQ(read(placed.path), "# Task\n");
  EXPECT_TRUE(beneath_->exists(".in/closed/task-2.md"));
  EXPECT_FALSE(beneath_->exists(".in/sub/task.md"));

  auto back = beneath_->move_no_replace(".in/closed/task-2.md", *beneath_, ".in/sub/task.md");
  EXPECT_EQ(back.status, MoveStatus::moved) << back.error;
  // closed/task.md still holds "taken", so a move that refuses to replace must report
  // target_exists.
  EXPECT_EQ(beneath_->move_no_replace(".in/sub/task.md", *beneath_, ".in/closed/task.md").status,
            MoveStatus::target_exists);

  // Nothing moves out of the root, nor in from outside through a link.
  for (const auto& way : kWaysOut) {
    // The link at the end is skipped as a source because moving it succeeds; that case is checked
    // after the loop.
    if (way != ".in/linked.md") {
      EXPECT_FALSE(
          beneath_->move_into_free_name(way, *beneath_, ".in/closed", "x.md", ClashStyle::counter)
              .ok)
          << way;
    }
    // Each way out as a destination must fail, which keeps task.md in .in/sub for the check at the
    // end.
    EXPECT_NE(beneath_->move_no_replace(".in/sub/task.md", *beneath_, way).status,
              MoveStatus::moved)
        << way;
  }
  // A destination folder reached through a link is refused even though the source lies inside the
  // root.
  EXPECT_FALSE(beneath_
                   ->move_into_free_name(".in/sub/task.md", *beneath_, ".in/linked", "x.md",
                                         ClashStyle::counter)
                   .ok);
  // A link at the end moves as a link: what it points to stays where it is.
  ASSERT_TRUE(beneath_
                  ->move_into_free_name(".in/linked.md", *beneath_, ".in/closed", "x.md",
                                        ClashStyle::counter)
                  .ok);
  EXPECT_TRUE(fs::is_symlink(root_ / ".in" / "closed" / "x.md"));
  EXPECT_EQ(read(base_ / "outside" / "sub" / "task.md"), "SECRET\n");
  // task.md is still in place because every move out of the root above was refused.
  EXPECT_TRUE(fs::exists(root_ / ".in" / "sub" / "task.md"));
}

TEST_P(BeneathTest, ARootReachedThroughALinkIsNotOpened) {
  fs::create_symlink(root_, base_ / "shortcut");
  std::string error;
  EXPECT_FALSE(BeneathRoot::open(base_ / "shortcut", &error, GetParam()));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(BeneathRoot::open("relative/path", &error, GetParam()));
  // open_for gives an opened root together with the item's path relative to it; the root itself
  // and a folder beside the root are not accepted as items.
  auto item = BeneathRoot::open_for(root_, root_ / ".in" / "sub" / "task.md", &error);
  ASSERT_TRUE(item) << error;
  EXPECT_EQ(item->second, fs::path(".in/sub/task.md"));
  EXPECT_FALSE(BeneathRoot::open_for(root_, root_, &error));
  EXPECT_FALSE(BeneathRoot::open_for(root_, base_ / "outside", &error));
}

INSTANTIATE_TEST_SUITE_P(BothResolutions, BeneathTest,
                         ::testing::Values(Resolution::automatic, Resolution::walk),
                         [](const auto& info) {
                           // Instance names must be valid identifiers, hence these short labels in
                           // place of the enum values.
                           return info.param == Resolution::automatic ? "Kernel" : "Walk";
                         });

}  // namespace
}  // namespace ostrel
