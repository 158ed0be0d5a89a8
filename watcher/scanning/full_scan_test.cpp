/*
 * Checks build_registry, scan_registry and rescan_changed against a real temporary tree read
 * through fake readers from FakeDisk, where a folder is a repository when it holds CLAUDE.md and
 * Finder tags and tech stacks live in maps keyed by path text. The full-scan tests cover
 * overlapping roots, a failing reader, record sharing with a current registry, stopping early, and
 * tag syncing. The incremental tests apply random edits and require each rescan to print exactly
 * as a fresh full scan does. They also check that a rescan reads only the repository touched and
 * declines the cases only a full scan can answer.
 */
#include "watcher/scanning/full_scan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>

#include "watcher/scanning/scan_test_util.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

// Readers over a temporary tree: a repository holds CLAUDE.md; tags live in a map.
struct FakeDisk {
  // Folder tags by path text; read_tags and scan_project both serve from here, and a missing key
  // reads as no tags.
  std::map<std::string, std::vector<std::string>> tags;
  // Tech stack per path; scan_project copies it into the record, and tag syncing reads it from
  // there.
  std::map<std::string, std::vector<std::string>> stacks;
  // How many times scan_project read each path; the tests use it to prove a repository was read
  // once or not read again.
  std::map<std::string, int> scans;
  // Every write_tags call in order, with the folder and the full tag list written.
  std::vector<std::pair<std::string, std::vector<std::string>>> writes;
  // Folder name whose read throws, to show one failing repository is dropped while the scan goes
  // on.
  std::string throw_on;
  std::mutex mutex;  // a full scan reads on several threads

  // The readers capture this, so the FakeDisk must outlive every scan that uses them.
  ScanReaders readers() {
    ScanReaders r;
    r.is_repo = [](const fs::path& p) { return fs::exists(p / "CLAUDE.md"); };
    r.scan_project = [this](const fs::path& p) -> std::optional<ojson> {
      if (!fs::exists(p)) return std::nullopt;
      // Throws before counting, so a failing read never shows up in scans.
      if (p.filename() == throw_on) throw std::runtime_error("unreadable");
      std::lock_guard<std::mutex> lock(mutex);
      ++scans[p.string()];
      ojson rec = ojson::object();
      rec["project_name"] = p.filename().string();
      // Canonical path, which is why the tag-sync test expects writes under fs::canonical of the
      // folder.
      rec["path"] = fs::canonical(p).string();
      rec["tech_stack"] = stacks[p.string()];
      std::error_code ec;
      int tasks = 0;
      // Counts entries under .in; the error_code makes a missing .in count as zero tasks, and
      // adding a file there is how tests make a record change.
      for (fs::directory_iterator it(p / ".in", ec), end; !ec && it != end; it.increment(ec))
        ++tasks;
      rec["task_count"] = tasks;
      rec["finder_tags"] = tags[p.string()];
      // A fixed epoch time, so last_modified is the same on every scan; the first test expects it
      // as "2025-03-01T14:05:09.120000+00:00".
      rec["last_modified"] = 1740837909.12;
      rec["status"] = "active";
      rec["notes"] = "";
      return rec;
    };
    // First root holding the repository; its first-level folder is the project.
    r.derive_project = [](const fs::path& repo, const std::vector<fs::path>& roots) {
      for (const fs::path& root : roots) {
        fs::path rel = repo.lexically_relative(root);
        // An empty or ".."-led relative path means the repository is not under this root. For repo
        // Dropbox/Work/Acme/web and root Dropbox, rel is Work/Acme/web, so the project is
        // Dropbox/Work.
        if (rel.empty() || *rel.begin() == "..") continue;
        fs::path project = root / *rel.begin();
        return ojson{{"project_name", project.filename().string()},
                     {"project_path", project.string()},
                     {"project_id", project.filename().string()}};
      }
      // A repository under no root (an added project) is its own project.
      return ojson{{"project_name", repo.filename().string()},
                   {"project_path", repo.string()},
                   {"project_id", repo.filename().string()}};
    };
    r.read_tags = [this](const fs::path& p) {
      std::lock_guard<std::mutex> lock(mutex);
      return tags[p.string()];
    };
    // Records the write and reports success without touching tags, so a later scan sees the old
    // tags unless the test sets them.
    r.write_tags = [this](const fs::path& p, const std::vector<std::string>& t) {
      writes.emplace_back(p.string(), t);
      return true;
    };
    return r;
  }
};

// Dropbox and Dropbox/Work both discover web, yet it must be read once; "gone" is discovered but
// reads as nothing, so only web and tool remain.
TEST(FullScan, BuildsRecordsOnceAcrossOverlappingRoots) {
  TempTree t;
  t.file("Dropbox/Work/Acme/web/CLAUDE.md");
  t.file("Dropbox/tool/CLAUDE.md");
  t.file("Dropbox/gone/CLAUDE.md");
  FakeDisk disk;
  const std::string web = (t / "Dropbox/Work/Acme/web").string();
  // web's own tags {"Work","Blue"} and its project folder's {"Blue","Client"} merge into the
  // sorted, de-duplicated {"Blue","Client","Work"} checked below.
  disk.tags[web] = {"Work", "Blue"};
  disk.tags[(t / "Dropbox/Work").string()] = {"Blue", "Client"};
  ScanReaders readers = disk.readers();
  auto scan = readers.scan_project;
  readers.scan_project = [&](const fs::path& p) -> std::optional<ojson> {
    if (p.filename() == "gone") return std::nullopt;  // vanished after discovery
    return scan(p);
  };
  ScanSettings settings;
  settings.watch_roots = {t / "Dropbox", t / "Dropbox/Work"};
  const Registry previous =
      Registry::from_json({{web, {{"path", web}, {"status", "archived"}, {"notes", "keep"}}}});

  const Registry built = build_registry(settings, previous, readers);
  ASSERT_EQ(built.size(), 2u);
  EXPECT_EQ(disk.scans[web], 1);
  const ojson registry = built.to_json();
  const ojson& rec = registry[web];
  EXPECT_EQ(rec["status"], "archived");
  EXPECT_EQ(rec["notes"], "keep");
  EXPECT_EQ(rec["last_modified"], "2025-03-01T14:05:09.120000+00:00");
  EXPECT_EQ(rec["_project_name"], "Work");  // from the first root
  EXPECT_EQ(rec["_project_path"], (t / "Dropbox/Work").string());
  EXPECT_EQ(rec["finder_tags"], ojson({"Blue", "Client", "Work"}));
  const ojson& tool = registry[(t / "Dropbox/tool").string()];
  EXPECT_EQ(tool["status"], "active");
  EXPECT_EQ(tool["_project_path"], (t / "Dropbox/tool").string());
  EXPECT_EQ(count_projects(built), 2u);
}

// The missing second root must not fail discovery, and the throwing "bad" repository is left out.
TEST(FullScan, OneFailingRepositoryDoesNotStopTheScan) {
  TempTree t;
  t.file("root/bad/CLAUDE.md");
  t.file("root/good/CLAUDE.md");
  FakeDisk disk;
  disk.throw_on = "bad";
  ScanSettings settings;
  settings.watch_roots = {t / "root", t / "missing-root"};
  const Registry registry = build_registry(settings, Registry(), disk.readers());
  ASSERT_EQ(registry.size(), 1u);
  EXPECT_TRUE(registry.contains((t / "root/good").string()));
}

// The second scan gets first as current; same is unchanged and must be the record in use, while
// edited gains a task (task_count 0 to 1) and so differs.
TEST(FullScan, RecordsThatDidNotChangeStayTheOnesInUse) {
  TempTree t;
  t.file("root/same/CLAUDE.md");
  t.file("root/edited/CLAUDE.md");
  FakeDisk disk;
  ScanSettings settings;
  settings.watch_roots = {t / "root"};
  const Registry first = build_registry(settings, Registry(), disk.readers());
  t.file("root/edited/.in/task.md", "task");
  const Registry second = build_registry(settings, Registry(), disk.readers(), &first);
  const std::string same = (t / "root/same").string(), edited = (t / "root/edited").string();
  EXPECT_EQ(*second.find_shared(same), *first.find_shared(same));
  EXPECT_NE(*second.find_shared(edited), *first.find_shared(edited));
  EXPECT_EQ(second.find(edited)->at("task_count"), 1);
}

// Forty repositories, and stopping turns true once five reads have begun; the scan must throw
// rather than return a partial registry.
TEST(FullScan, AStoppedScanReadsNoFurtherAndGivesNoRegistry) {
  TempTree t;
  for (int i = 0; i < 40; ++i) t.file("root/r" + std::to_string(i) + "/CLAUDE.md");
  FakeDisk disk;
  ScanReaders readers = disk.readers();
  std::atomic<int> read{0};
  auto scan = readers.scan_project;
  readers.scan_project = [&](const fs::path& p) {
    ++read;
    return scan(p);
  };
  readers.stopping = [&] { return read >= 5; };
  ScanSettings settings;
  settings.watch_roots = {t / "root"};
  EXPECT_THROW(build_registry(settings, Registry(), readers), ScanStopped);
  // Each reader finishes the repository it holds, and takes no other.
  EXPECT_LT(read.load(), 5 + 4);
}

// Without sync_tags nothing is written; with it, only svc (which has a stack) gets a write.
TEST(FullScan, SyncsTechStackTagsWhenAsked) {
  TempTree t;
  t.file("root/svc/CLAUDE.md");
  t.file("root/plain/CLAUDE.md");
  FakeDisk disk;
  const std::string svc = (t / "root/svc").string();
  disk.stacks[svc] = {"Docker"};
  disk.tags[svc] = {"Work"};
  ScanSettings settings;
  settings.watch_roots = {t / "root"};

  EXPECT_EQ(scan_registry(settings, Registry(), disk.readers()).find(svc)->at("finder_tags"),
            ojson({"Work"}));
  EXPECT_TRUE(disk.writes.empty());

  settings.sync_tags = true;
  const Registry registry = scan_registry(settings, Registry(), disk.readers());
  ASSERT_EQ(disk.writes.size(), 1u);
  // Writes go to the record's path, which scan_project made canonical.
  EXPECT_EQ(disk.writes[0].first, fs::canonical(svc).string());
  // The written list keeps existing tags first and appends the missing name, while the registry's
  // finder_tags below is sorted.
  EXPECT_EQ(disk.writes[0].second, std::vector<std::string>({"Work", "Docker"}));
  EXPECT_EQ(registry.find(svc)->at("finder_tags"), ojson({"Docker", "Work"}));

  // Once the folder has the names, nothing more is written.
  disk.tags[svc] = {"Docker", "Work"};
  scan_registry(settings, Registry(), disk.readers());
  EXPECT_EQ(disk.writes.size(), 1u);
}

// What the watcher reports for a random edit of the tree, and the edit itself.
struct RandomEdits {
  // Edits land under this tree; apply returns paths inside it.
  const TempTree& tree;
  // A fixed seed makes the 300 random steps the same on every run.
  std::mt19937 rng{20261216};
  // Includes nested repositories, a hidden folder, node_modules, and a path deeper than the test's
  // max_depth of 3 below its root.
  std::vector<std::string> folders = {"Code/a", "Code/a/b", "Code/a/b/c", "Code/a/b/c/d",
                                      "Code/x",  "Docs/y",   "Docs/y/z",   "Code/.hidden/h",
                                      "Code/node_modules/n", "Docs/y/z/w/v/deep"};

  std::string pick(const std::vector<std::string>& from) {
    // Uniform index from 0 to size-1 inclusive; from must not be empty.
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  }
  // A repository folder name under one of the folders, or the folder itself.
  std::string place() {
    const std::string folder = pick(folders);
    // One time in three the folder itself, otherwise folder/r0, r1 or r2.
    return rng() % 3 == 0 ? folder : folder + "/r" + std::to_string(rng() % 3);
  }

  // Applies one edit; the paths a watcher reports for it.
  std::vector<fs::path> apply() {
    const std::string at = place();
    switch (rng() % 5) {
      case 0:  // a folder becomes a repository
        return {tree.file(at + "/CLAUDE.md")};
      case 1: {  // a repository stops being one
        const fs::path marker = tree / (at + "/CLAUDE.md");
        fs::remove(marker);
        return {marker};
      }
      case 2:  // a task is added
        return {tree.file(at + "/.in/t" + std::to_string(rng() % 100) + ".md", "task")};
      case 3: {  // a folder and all below it are removed
        const fs::path gone = tree / at;
        fs::remove_all(gone);
        // Both the lost marker and the folder are reported, as a watcher may report either.
        return {gone / "CLAUDE.md", gone};
      }
      default: {  // a folder moves elsewhere
        const fs::path from = tree / at;
        const fs::path to = tree / place();
        std::error_code ec;
        // No move when the source is missing, the target exists, or the target lies inside the
        // source by text prefix; an empty list is returned then.
        if (!fs::exists(from) || fs::exists(to) || to.string().starts_with(from.string())) return {};
        fs::create_directories(to.parent_path());
        fs::rename(from, to, ec);
        return {from, to};
      }
    }
  }
};

// Code/x/r2 is ignored, so edits that create it must stay out of both the incremental and the full
// result.
TEST(IncrementalScan, MatchesTheFullScanAfterRandomEdits) {
  TempTree t;
  FakeDisk disk;
  ScanSettings settings;
  settings.watch_roots = {t / "Code", t / "Docs"};
  settings.max_depth = 3;
  settings.ignored = {(t / "Code/x/r2").string()};
  t.file("Code/a/r0/CLAUDE.md");
  t.file("Docs/y/r1/CLAUDE.md");
  RandomEdits edits{t};
  Registry current = build_registry(settings, Registry(), disk.readers());
  for (int step = 0; step < 300; ++step) {
    std::vector<fs::path> changed = edits.apply();
    std::optional<Registry> next = rescan_changed(settings, current, changed, disk.readers());
    ASSERT_TRUE(next) << "step " << step;
    // The full scan takes current as previous so status and notes carry over the same way the
    // rescan carries them from current.
    const Registry full = build_registry(settings, current, disk.readers());
    ASSERT_EQ(next->to_json().dump(), full.to_json().dump())
        << "step " << step << ": " << changed.front();
    // The incremental result becomes the base for the next step, so errors would pile up and show
    // at a later step.
    current = std::move(*next);
  }
  EXPECT_GT(current.size(), 0u);
}

TEST(IncrementalScan, ReadsOnlyTheRepositoryThatChanged) {
  TempTree t;
  t.file("root/p/one/CLAUDE.md");
  t.file("root/p/two/CLAUDE.md");
  FakeDisk disk;
  ScanSettings settings;
  settings.watch_roots = {t / "root"};
  const Registry before = build_registry(settings, Registry(), disk.readers());
  const std::string one = (t / "root/p/one").string(), two = (t / "root/p/two").string();
  ojson archived = before.find(two)->to_json();
  archived["status"] = "archived";  // carried over from the current registry
  // two is marked archived only in kept, so the rescan must take status from current rather than
  // reread it.
  const Registry kept = before.with_record(two, std::make_shared<const RepoRecord>(archived));

  const fs::path task = t.file("root/p/one/.in/new.md");
  const std::optional<Registry> after = rescan_changed(settings, kept, {task}, disk.readers());
  ASSERT_TRUE(after);
  // Two reads of one: the first build and the rescan; two stays at its single read.
  EXPECT_EQ(disk.scans[one], 2);
  EXPECT_EQ(disk.scans[two], 1);
  EXPECT_EQ(after->find(one)->at("task_count"), 1);
  EXPECT_EQ(after->find(two)->at("status"), "archived");
  // The record not read again is the same one, not a copy.
  EXPECT_EQ(*after->find_shared(two), *kept.find_shared(two));

  // Changes discovery never sees cost nothing.
  const fs::path hidden = t.file("root/p/.cache/CLAUDE.md");
  EXPECT_EQ(rescan_changed(settings, kept, {hidden}, disk.readers())->to_json().dump(),
            kept.to_json().dump());
}

// Each case must return nothing so the caller falls back to a full scan.
TEST(IncrementalScan, LeavesToTheFullScanWhatItCannotAnswer) {
  TempTree t;
  t.file("root/p/one/CLAUDE.md");
  t.file("root/q/CLAUDE.md");
  FakeDisk disk;
  ScanSettings settings;
  settings.watch_roots = {t / "root"};
  const Registry current = build_registry(settings, Registry(), disk.readers());
  // A repository the registry lacks (it failed to read) above the change.
  ojson without = current.to_json();
  // Dropping q makes the registry lack the repository above root/q/sub, as when its read failed.
  without.erase((t / "root/q").string());
  const Registry without_q = Registry::from_json(without);
  const struct {
    const char* what;
    std::vector<fs::path> roots;
    std::vector<fs::path> extra;
    const Registry* registry;
    fs::path changed;
  } cases[] = {
      {"outside the roots", {t / "root"}, {}, &current, t / "elsewhere/CLAUDE.md"},
      {"the root itself", {t / "root"}, {}, &current, t / "root"},
      {"overlapping roots", {t / "root", t / "root/p"}, {}, &current, t / "root/p/one/.in/a.md"},
      {"an added project folder", {t / "root"}, {t / "root/p/one"}, &current,
       t / "root/p/one/.in/a.md"},
      {"an unlisted repository above", {t / "root"}, {}, &without_q, t / "root/q/sub/CLAUDE.md"},
  };
  // settings is reused, so each case sets both roots and extra projects.
  for (const auto& c : cases) {
    settings.watch_roots = c.roots;
    settings.extra_projects = c.extra;
    EXPECT_FALSE(rescan_changed(settings, *c.registry, {c.changed}, disk.readers())) << c.what;
  }
}

}  // namespace
}  // namespace ostrel
