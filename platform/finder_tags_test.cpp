/*
 * Tests both tag backends. The MdlsTags fixture puts symlinks named `mdls` and `xattr`, both
 * pointing at the fake tool, into a scratch bin folder. It makes that folder the whole PATH and
 * points FAKE_FINDER_TAGS_DIR at a scratch state folder, so the mdls backend runs the fake tool.
 * TearDown restores PATH and clears the switches that single tests set. The xattr test works on a
 * real folder and is skipped when the file system refuses user attributes.
 */
#include "platform/finder_tags.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using Tags = std::vector<std::string>;

// A fresh folder under the build tree: tmpfs often refuses user attributes.
fs::path fresh_dir(const std::string& name) {
  // The process id in the folder name keeps concurrent runs apart. remove_all first clears
  // leftovers from an earlier run with the same id.
  const char* build = std::getenv("OSTREL_BUILD_DIR");
  fs::path base = build ? fs::path(build) / "test-scratch" : fs::temp_directory_path();
  fs::path dir = base / (name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

class MdlsTags : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fresh_dir("mdls-tags");
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "state");
    fs::create_directories(root_ / "repo");
    // OSTREL_FAKE_FINDER_TOOL must be defined by the build as the path of the fake tool binary;
    // the tool picks its behaviour from the link name.
    fs::create_symlink(OSTREL_FAKE_FINDER_TOOL, root_ / "bin" / "mdls");
    fs::create_symlink(OSTREL_FAKE_FINDER_TOOL, root_ / "bin" / "xattr");
    // Saved so TearDown can restore it, since every later test in the process shares the
    // environment.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (root_ / "bin").c_str(), 1);
    ::setenv("FAKE_FINDER_TAGS_DIR", (root_ / "state").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("FAKE_MDLS_OUTPUT");
    ::unsetenv("FAKE_XATTR_FAIL");
    fs::remove_all(root_);
  }
  fs::path root_;
  std::string old_path_;
  // Created before SetUp runs. The backend reads PATH only when a method runs, so the order does
  // not matter.
  std::unique_ptr<FinderTags> tags_ = make_mdls_finder_tags();
};

// Tags set in the order Work, Client, Blue Sky come back sorted. "Blue Sky" makes the fake mdls
// quote a name. An empty set stores an empty array, which prints as "(\n)" and reads as no tags.
TEST_F(MdlsTags, RoundTripsThroughBinaryPropertyList) {
  fs::path repo = root_ / "repo";
  EXPECT_EQ(tags_->get(repo), Tags{});
  ASSERT_TRUE(tags_->set(repo, {"Work", "Client", "Blue Sky"}));
  EXPECT_EQ(tags_->get(repo), (Tags{"Blue Sky", "Client", "Work"}));
  ASSERT_TRUE(tags_->set(repo, {}));
  EXPECT_EQ(tags_->get(repo), Tags{});
}

TEST_F(MdlsTags, ReadsRawToolOutput) {
  struct Case {
    const char* output;
    Tags expected;
  };
  // Covers no tags, blank output, an empty list, a quoted name, and a line holding only a comma.
  // In "a, b" the comma survives because only edge commas and quotes are stripped.
  const Case cases[] = {
      {"(null)", {}},
      {"  \n", {}},
      {"(\n)", {}},
      {"(\n    Work,\n    \"Blue Sky\"\n)\n", {"Blue Sky", "Work"}},
      {"(\n  \"a, b\",\n  ,\n  zed\n)", {"a, b", "zed"}},
  };
  for (const auto& c : cases) {
    ::setenv("FAKE_MDLS_OUTPUT", c.output, 1);
    EXPECT_EQ(tags_->get(root_ / "repo"), c.expected) << c.output;
  }
}

// First xattr runs but exits with status 1. Then PATH names a folder without either tool, so no
// process can start: get() gives empty and set() gives false.
TEST_F(MdlsTags, FailuresGiveEmptyOrFalse) {
  ::setenv("FAKE_XATTR_FAIL", "1", 1);
  EXPECT_FALSE(tags_->set(root_ / "repo", {"Work"}));
  ::setenv("PATH", (root_ / "state").c_str(), 1);  // neither tool there
  EXPECT_EQ(tags_->get(root_ / "repo"), Tags{});
  EXPECT_FALSE(tags_->set(root_ / "repo", {"Work"}));
}

TEST(XattrTags, RoundTripsOnARealFolder) {
  fs::path dir = fresh_dir("xattr-tags");
  // A probe attribute checks support first, so a refusal does not count as a failure of the
  // backend.
  if (::setxattr(dir.c_str(), "user.ostrel-probe", "1", 1, 0) != 0) {
    fs::remove_all(dir);
    GTEST_SKIP() << "this file system does not support user extended attributes";
  }
  auto tags = make_xattr_finder_tags();
  EXPECT_EQ(tags->get(dir), Tags{});
  ASSERT_TRUE(tags->set(dir, {"Work", "Client"}));
  EXPECT_EQ(tags->get(dir), (Tags{"Client", "Work"}));
  char raw[64] = {};
  // The raw value keeps the order given to set(), joined by commas and unsorted. Reading at most
  // 63 bytes leaves the zero that ends the text.
  ASSERT_GT(::getxattr(dir.c_str(), "user.xdg.tags", raw, sizeof raw - 1), 0);
  EXPECT_EQ(std::string(raw), "Work,Client");
  ASSERT_TRUE(tags->set(dir, {}));
  EXPECT_EQ(tags->get(dir), Tags{});
  ASSERT_TRUE(tags->set(dir, {}));  // removing what is not there still succeeds
  // A path that does not exist makes setxattr fail, so set() returns false.
  EXPECT_FALSE(tags->set(dir / "missing", {"Work"}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ostrel
