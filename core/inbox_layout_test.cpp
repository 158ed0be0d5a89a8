/*
 * Exercises the `.in` layout functions against real files. Each fixture test builds its own
 * repository under the temp directory, and `put` writes task files relative to it. The tests cover
 * how a path yields readiness and roadmap, how metadata is written and resolved, where a task
 * belongs in each mode, and listing, counting and reorganising. The expected vectors and counts
 * also fix the order and buckets those functions produce.
 */
#include "core/inbox_layout.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>

#include "core/file_io.h"

namespace ostrel {
namespace {

// The directory name joins the process id and the test name, so parallel test processes and the
// tests of one run never share files.
class TaskFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("task-files-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removing first clears anything left by an earlier run that stopped before TearDown, which
    // would otherwise show up in the scans.
    fs::remove_all(root_);
    fs::create_directories(root_ / "repo" / ".in");
    repo_ = root_ / "repo";
    in_ = repo_ / ".in";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Creates any missing parent folders, so a nested path like `.in/later/refined/r.md` needs no
  // setup. Binary mode writes the bytes exactly, and the default text gives an empty file.
  fs::path put(const fs::path& rel, const std::string& text = "") {
    fs::path p = repo_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  std::string read(const fs::path& p) { return read_text_file(p).content; }

  fs::path root_, repo_, in_;
  // The same patterns as the InboxSettings defaults: dot-names and README.md are excluded.
  const std::vector<std::string> defaults_ = {".*", "README.md"};
};

// The table shows the rules: a file directly in `.in` is unrefined/now, `validate` reads as built,
// and a top-level `closed` sets both values to closed. A readiness folder under a roadmap folder
// supplies one value each, so `now/closed` keeps roadmap now.
TEST(TaskMetadataText, FolderInference) {
  const std::map<std::string, std::pair<std::string, std::string>> cases = {
      {"/r/.in/x.md", {"unrefined", "now"}},
      {"/r/.in/refined/x.md", {"refined", "now"}},
      {"/r/.in/auto-refined/x.md", {"auto-refined", "now"}},
      {"/r/.in/validate/x.md", {"built", "now"}},
      {"/r/.in/checked/x.md", {"checked", "now"}},
      {"/r/.in/closed/x.md", {"closed", "closed"}},
      {"/r/.in/later/x.md", {"unrefined", "later"}},
      {"/r/.in/next/x.md", {"unrefined", "next"}},
      {"/r/.in/next/refined/x.md", {"refined", "next"}},
      {"/r/.in/later/built/x.md", {"built", "later"}},
      {"/r/.in/now/closed/x.md", {"closed", "now"}},
  };
  for (const auto& [path, expected] : cases) {
    auto m = infer_metadata_from_folder(path);
    EXPECT_EQ(m.readiness, expected.first) << path;
    EXPECT_EQ(m.roadmap, expected.second) << path;
  }
}

// The first write adds the missing Readiness line and reports a change. Writing the same values
// again reports false. Invalid UTF-8, a missing file and a named pipe are all refused with false.
TEST_F(TaskFiles, WriteMetadataReplacesFileAndReportsChange) {
  auto f = put(".in/refined/task.md", "# Task\n**Roadmap:** next\n");
  EXPECT_TRUE(write_task_metadata(f, "built", std::nullopt));
  EXPECT_EQ(read(f), "# Task\n**Roadmap:** next\n**Readiness:** built\n");
  EXPECT_FALSE(write_task_metadata(f, "built", "next"));  // nothing to change

  auto bad = put(".in/bad.md", std::string("# T\n\xff\xfe\n"));
  EXPECT_FALSE(write_task_metadata(bad, "built", std::nullopt));
  EXPECT_FALSE(write_task_metadata(in_ / "missing.md", "built", std::nullopt));
  ASSERT_EQ(::mkfifo((in_ / "pipe.md").c_str(), 0600), 0);
  EXPECT_FALSE(write_task_metadata(in_ / "pipe.md", "built", std::nullopt));
}

// "ready" is no valid readiness, so the `refined` folder decides. "Built" is accepted regardless
// of case. The binary file yields no metadata, so the `later` folder gives unrefined/later, and
// titles fall back to the file stem.
TEST_F(TaskFiles, ResolvesFromFileThenFolder) {
  auto ready = put(".in/refined/a.md", "# A\n**Readiness:** ready\n");
  auto marked = put(".in/refined/b.md", "# B\n**Readiness:** Built\n**Done when:** it ships\n");
  // The length form of the constructor keeps the leading NUL byte, which would end a plain C
  // string.
  auto binary = put(".in/later/c.md", std::string("\x00\x01\xff**Readiness:** built", 22));
  EXPECT_EQ(resolve_task_metadata(ready).readiness, "refined");
  auto b = resolve_task_metadata(marked);
  EXPECT_EQ(b.readiness, "built");
  EXPECT_EQ(b.roadmap, "now");
  EXPECT_EQ(extract_done_when(marked), "it ships");
  EXPECT_EQ(resolve_task_metadata(binary).readiness, "unrefined");
  EXPECT_EQ(resolve_task_metadata(binary).roadmap, "later");
  EXPECT_EQ(extract_task_title(binary), "c");
  EXPECT_EQ(extract_task_title(put(".in/empty.md")), "empty");
}

// Roadmap or readiness "closed" goes to `/i/closed` in every mode. In flat mode everything else
// sits in `/i`. Readiness mode leaves unrefined at the root. Roadmap mode nests readiness under
// the roadmap folder, and an unknown mode acts as flat.
TEST(TaskTargets, FolderForEachMode) {
  struct Case {
    const char *readiness, *roadmap, *mode, *target;
  };
  const Case cases[] = {
      {"refined", "closed", "flat", "/i/closed"},
      {"closed", "now", "roadmap", "/i/closed"},
      {"refined", "next", "flat", "/i"},
      {"unrefined", "later", "readiness", "/i"},
      {"checked", "later", "readiness", "/i/checked"},
      {"unrefined", "next", "roadmap", "/i/next"},
      {"built", "later", "roadmap", "/i/later/built"},
      {"built", "now", "sideways", "/i"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(target_folder_for_task("/i", c.readiness, c.roadmap, c.mode), fs::path(c.target))
        << c.readiness << " " << c.roadmap << " " << c.mode;
  }
}

// README.md and .DS_Store match the patterns, and `assets` has no README.md, so all three are left
// out. `shot` is a folder task titled from its README. A non-.md file and the pipe are still
// listed, titled from their text or stem.
TEST_F(TaskFiles, ListsTasksWithExclusions) {
  put(".in/README.md", "# Inbox readme");
  put(".in/.DS_Store", "x");
  put(".in/assets/logo.png", "x");
  put(".in/shot/README.md", "# Screenshot task\n**Readiness:** refined\n");
  put(".in/shot/screen.png", "x");
  put(".in/a.md", "# Alpha\n**Done when:** green\n**Broadcast:** b-1\n");
  put(".in/notes.txt", "plain words");
  put(".in/validate/v.md", "# Old built");
  put(".in/later/refined/r.md", "# Later refined\n**Readiness:** refined\n");
  put(".in/now/n.md", "# Now task");
  put("_docs/feedback/ux.md", "# Button too small");
  ASSERT_EQ(::mkfifo((in_ / "pipe.md").c_str(), 0600), 0);

  auto items = scan_inbox_items(repo_, defaults_);
  std::vector<std::string> seen;
  // One string per item checks subdirectory, name, title and the order in a single comparison.
  for (const auto& t : items) seen.push_back(t.subdirectory + ":" + t.name + ":" + t.title);
  // The order is entries of `.in` itself by name, then `validate`, then the feedback issues, then
  // the roadmap folders.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"unrefined:a.md:Alpha", "unrefined:notes.txt:plain words",
                                      "unrefined:pipe.md:pipe", "unrefined:shot:Screenshot task",
                                      "built:v.md:Old built", "ux-issues:ux.md:Button too small",
                                      "unrefined:n.md:Now task", "refined:r.md:Later refined"}));
  const auto& a = items[0];
  EXPECT_EQ(a.done_when, "green");
  EXPECT_EQ(a.broadcast_guid, "b-1");
  EXPECT_TRUE(a.path.is_absolute());
  // Keys keep their fixed order with "name" first. broadcast_guid is emitted only when set, as
  // notes.txt shows.
  auto j = a.to_json();
  EXPECT_EQ(j.begin().key(), "name");
  EXPECT_EQ(j["broadcast_guid"], "b-1");
  EXPECT_FALSE(items[1].to_json().contains("broadcast_guid"));
  EXPECT_TRUE(items[3].is_dir);
  EXPECT_EQ(items[3].readiness, "refined");
  EXPECT_EQ(items[7].roadmap, "later");
}

// The readiness buckets plus `later` add up to the total: 3+2+1+3+2+1 = 12, which is the 14 task
// files less the 2 closed ones. l.md counts under later instead of unrefined. now is 8: the 12
// open tasks less 2 in next and 2 under later.
TEST_F(TaskFiles, CountsByFolderAndMetadata) {
  put(".in/u.md", "# U");
  put(".in/n.md", "# N\n**Roadmap:** next\n");
  put(".in/refined/r.md", "# R");
  put(".in/refined/closed-here.md", "# C\n**Readiness:** closed\n");
  put(".in/auto-refined/ar.md", "# AR");
  put(".in/built/fresh.md", "# B");
  auto stale = put(".in/built/stale.md", "# Old");
  put(".in/validate/v.md", "# V");
  put(".in/checked/c.md", "# C");
  put(".in/later/l.md", "# L");
  put(".in/closed/done.md", "# D\n**Readiness:** refined\n");
  put(".in/next/refined/nr.md", "# NR");
  put(".in/later/checked/lc.md", "# LC");
  put(".in/now/nowtask.md", "# now");
  put(".in/stuff/no-readme.txt", "x");
  put(".in/README.md", "x");
  // Only stale.md is aged 96 hours, so fresh.md with the current time stays out of stale_built.
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(96));

  auto c = count_pending_tasks(in_, defaults_);
  EXPECT_EQ(c.unrefined, 3);  // u, n, now/nowtask
  EXPECT_EQ(c.refined, 2);    // refined/r, next/refined/nr
  EXPECT_EQ(c.auto_refined, 1);
  EXPECT_EQ(c.built, 3);  // fresh, stale, validate
  EXPECT_EQ(c.stale_built, 1);
  EXPECT_EQ(c.checked, 2);  // checked/c, later/checked/lc
  EXPECT_EQ(c.later, 1);
  EXPECT_EQ(c.closed, 2);  // refined/closed-here, closed/done
  EXPECT_EQ(c.next, 2);    // n, next/refined/nr
  EXPECT_EQ(c.now, 8);
  EXPECT_EQ(c.total, 12);
  EXPECT_EQ(count_pending_tasks(root_ / "nowhere", defaults_).total, 0);
  EXPECT_EQ(c.to_json().begin().key(), "total");
}

// Readiness mode moves x.md and later/l.md into `refined` and removes the emptied `later` folder.
// Roadmap mode then sends l.md back under `later` because its text names that roadmap. The folder
// task never moves.
TEST_F(TaskFiles, ReorganisesBetweenModes) {
  auto x = put(".in/x.md", "# X\n**Readiness:** refined\n");
  put(".in/later/l.md", "# L\n**Readiness:** refined\n**Roadmap:** later\n");
  put(".in/shot/README.md", "# Folder task\n**Readiness:** refined\n");

  auto r = reorganise_inbox(repo_, "readiness");
  EXPECT_EQ(r.moved, 2);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_TRUE(fs::exists(in_ / "refined" / "x.md"));
  EXPECT_TRUE(fs::exists(in_ / "refined" / "l.md"));
  EXPECT_FALSE(fs::exists(in_ / "later"));              // left empty, removed
  EXPECT_TRUE(fs::exists(in_ / "shot" / "README.md"));  // task folders stay

  r = reorganise_inbox(repo_, "roadmap");
  EXPECT_EQ(r.moved, 2);
  EXPECT_TRUE(fs::exists(in_ / "now" / "refined" / "x.md"));
  EXPECT_TRUE(fs::exists(in_ / "later" / "refined" / "l.md"));
  EXPECT_FALSE(fs::exists(in_ / "refined"));
  auto items = scan_inbox_items(repo_, defaults_);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2].subdirectory, "refined");
  auto counts = count_pending_tasks(in_, defaults_);
  // The folder task counts as unrefined by its place in `.in` itself, though its README says
  // refined.
  EXPECT_EQ(counts.refined, 2);  // the folder task lies in .in itself
  EXPECT_EQ(counts.unrefined, 1);

  // A clash keeps both files.
  put(".in/x.md", "# Another X\n");
  // Flat mode moves x and l back into `.in`. The new x.md already lies at its target, so it is not
  // counted, and the clashing x is kept under another name.
  r = reorganise_inbox(repo_, "flat");
  EXPECT_EQ(r.moved, 2);
  int xs = 0;
  for (const auto& e : fs::directory_iterator(in_)) {
    // `rfind(s, 0) == 0` is a prefix test: names starting with "x".
    xs += e.path().filename().string().rfind("x", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(xs, 2);
  EXPECT_EQ(reorganise_inbox(root_, "flat").moved, 0);  // no .in
  (void)x;
}

// Only ".md" files count, and a missing feedback folder gives 0.
TEST_F(TaskFiles, UsabilityIssues) {
  EXPECT_EQ(count_usability_issues(repo_), 0);
  put("_docs/feedback/a.md", "x");
  put("_docs/feedback/b.md", "x");
  put("_docs/feedback/c.png", "x");
  EXPECT_EQ(count_usability_issues(repo_), 2);
}

}  // namespace
}  // namespace ostrel
