/*
 * Tests the full project scan with FakeDisk readers over a temporary tree. The tests check five
 * things. Overlapping watch roots give one record per repository, keeping status and notes from
 * the previous registry. A repository whose scan throws, and a root that does not exist, are
 * passed over. A run saves, publishes and records history. Merged tags are written to a folder
 * only while they differ. Concurrent runs never scan at the same time.
 */
#include "watcher/full_scan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "watcher/scan_test_util.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

// Readers over a temporary tree: a repository holds CLAUDE.md; tags live in a map.
struct FakeDisk {
  // Tags per path string. operator[] in the readers creates an empty entry for any path not set by
  // a test.
  std::map<std::string, std::vector<std::string>> tags;
  std::map<std::string, std::vector<std::string>> stacks;
  // Calls of scan_project per path, so a test can check that a repository is scanned only once.
  std::map<std::string, int> scans;
  // Every write_tags call in order, with the tags written.
  std::vector<std::pair<std::string, std::vector<std::string>>> writes;
  // Folder name whose scan throws, to exercise error handling.
  std::string throw_on;

  ScanReaders readers() {
    ScanReaders r;
    r.is_repo = [](const fs::path& p) { return fs::exists(p / "CLAUDE.md"); };
    r.scan_project = [this](const fs::path& p) -> std::optional<ojson> {
      if (!fs::exists(p)) return std::nullopt;
      // Throws only after the existence check, so only an existing folder with this name fails.
      if (p.filename() == throw_on) throw std::runtime_error("unreadable");
      ++scans[p.string()];
      ojson rec = ojson::object();
      rec["project_name"] = p.filename().string();
      rec["path"] = fs::canonical(p).string();
      rec["tech_stack"] = stacks[p.string()];
      rec["finder_tags"] = tags[p.string()];
      // A fixed timestamp in seconds; the first test expects build_registry to turn it into the
      // ISO text it checks.
      rec["last_modified"] = 1740837909.12;
      rec["status"] = "active";
      rec["notes"] = "";
      return rec;
    };
    // First root holding the repository; its first-level folder is the project.
    r.derive_project = [](const fs::path& repo, const std::vector<fs::path>& roots) {
      for (const fs::path& root : roots) {
        fs::path rel = repo.lexically_relative(root);
        // Skips roots that do not contain the repository: an empty relative path or one starting
        // with ".." lies outside.
        if (rel.empty() || *rel.begin() == "..") continue;
        fs::path project = root / *rel.begin();
        return ojson{{"project_name", project.filename().string()},
                     {"project_path", project.string()},
                     {"project_id", project.filename().string()}};
      }
      // A repository under no root is its own project.
      return ojson{{"project_name", repo.filename().string()},
                   {"project_path", repo.string()},
                   {"project_id", repo.filename().string()}};
    };
    r.read_tags = [this](const fs::path& p) { return tags[p.string()]; };
    r.write_tags = [this](const fs::path& p, const std::vector<std::string>& t) {
      writes.emplace_back(p.string(), t);
      // Always reports success, so the test sees every intended write.
      return true;
    };
    return r;
  }
};

TEST(FullScan, BuildsRecordsOnceAcrossOverlappingRoots) {
  TempTree t;
  t.file("Dropbox/Work/Acme/web/CLAUDE.md");
  t.file("Dropbox/tool/CLAUDE.md");
  t.file("Dropbox/gone/CLAUDE.md");
  FakeDisk disk;
  const std::string web = (t / "Dropbox/Work/Acme/web").string();
  disk.tags[web] = {"Work", "Blue"};
  // Tags on the project folder are merged with the repository's own. The test expects the sorted
  // union: Blue, Client, Work.
  disk.tags[(t / "Dropbox/Work").string()] = {"Blue", "Client"};
  ScanReaders readers = disk.readers();
  auto scan = readers.scan_project;
  readers.scan_project = [&](const fs::path& p) -> std::optional<ojson> {
    // "gone" is found on disk but yields no record, so only web and tool remain: a registry of 2.
    if (p.filename() == "gone") return std::nullopt;  // vanished after discovery
    return scan(p);
  };
  ScanSettings settings;
  // web lies under both roots but is scanned once. Its project comes from the first root: relative
  // to Dropbox it is Work/Acme/web, so the project is Dropbox/Work. The second root would have
  // given Acme.
  settings.watch_roots = {t / "Dropbox", t / "Dropbox/Work"};
  // The previous registry is keyed by path. Its status and notes win over the scan's "active" and
  // empty notes.
  const ojson previous = {{web, {{"path", web}, {"status", "archived"}, {"notes", "keep"}}}};

  const ojson registry = build_registry(settings, previous, readers);
  ASSERT_EQ(registry.size(), 2u);
  EXPECT_EQ(disk.scans[web], 1);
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
  EXPECT_EQ(count_projects(registry), 2u);
}

TEST(FullScan, OneFailingRepositoryDoesNotStopTheScan) {
  TempTree t;
  t.file("root/bad/CLAUDE.md");
  t.file("root/good/CLAUDE.md");
  FakeDisk disk;
  disk.throw_on = "bad";
  ScanSettings settings;
  // missing-root does not exist and must not make the scan fail.
  settings.watch_roots = {t / "root", t / "missing-root"};
  const ojson registry = build_registry(settings, ojson::object(), disk.readers());
  ASSERT_EQ(registry.size(), 1u);
  EXPECT_TRUE(registry.contains((t / "root/good").string()));
}

TEST(FullScan, RunPublishesSavesAndSyncsTags) {
  TempTree t;
  t.file("root/svc/CLAUDE.md");
  t.file("root/plain/CLAUDE.md");
  FakeDisk disk;
  const std::string svc = (t / "root/svc").string();
  disk.stacks[svc] = {"Docker"};
  disk.tags[svc] = {"Work"};
  std::vector<std::shared_ptr<const ojson>> published;
  ojson saved, history;
  ScanSinks sinks;
  sinks.load_previous = [] { return ojson::object(); };
  sinks.publish = [&](std::shared_ptr<const ojson> r) { published.push_back(r); };
  sinks.save = [&](const ojson& r) { saved = r; };
  sinks.record_history = [&](const ojson& r) { history = r; };
  FullScanner scanner(disk.readers(), sinks);
  ScanSettings settings;
  settings.watch_roots = {t / "root"};
  settings.sync_tags = true;

  const ScanReport report = scanner.run(settings);
  ASSERT_TRUE(report.ok) << report.error;
  EXPECT_EQ(report.repos, 2u);
  ASSERT_EQ(disk.writes.size(), 1u);
  // The test expects the folder's own tag followed by the stack name it lacked: Work, then Docker.
  EXPECT_EQ(disk.writes[0].second, std::vector<std::string>({"Work", "Docker"}));
  // The saved file keeps the tags as read, while the published registry holds the sorted merge.
  EXPECT_EQ(saved[svc]["finder_tags"], ojson({"Work"}));  // the file keeps the tags as read
  ASSERT_FALSE(published.empty());
  EXPECT_EQ((*published.back())[svc]["finder_tags"], ojson({"Docker", "Work"}));
  EXPECT_EQ(history, *published.back());

  // Once the folder has the names, nothing more is written.
  disk.tags[svc] = {"Docker", "Work"};
  ASSERT_TRUE(scanner.run(settings).ok);
  EXPECT_EQ(disk.writes.size(), 1u);
}

TEST(FullScan, OverlappingRunsTakeTurns) {
  TempTree t;
  t.file("root/a/CLAUDE.md");
  t.file("root/b/CLAUDE.md");
  FakeDisk disk;
  std::atomic<int> inside{0}, most{0}, saves{0};
  ScanReaders readers = disk.readers();
  auto scan = readers.scan_project;
  // Counts scans running at once; most keeps the peak.
  readers.scan_project = [&](const fs::path& p) {
    int now = ++inside;
    most = std::max(most.load(), now);
    std::this_thread::yield();
    auto r = scan(p);
    --inside;
    return r;
  };
  ScanSinks sinks;
  sinks.save = [&](const ojson& r) {
    EXPECT_EQ(r.size(), 2u);
    ++saves;
  };
  FullScanner scanner(readers, sinks);
  ScanSettings settings;
  settings.watch_roots = {t / "root"};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { scanner.run(settings); });
  for (auto& th : threads) th.join();
  // A peak of 1 means runs never overlapped. Four saves of two records each mean every run
  // completed in full.
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(saves.load(), 4);
}

}  // namespace
}  // namespace ostrel
