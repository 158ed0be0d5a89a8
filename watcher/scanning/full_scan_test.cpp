#include "watcher/scanning/full_scan.h"

#include <gtest/gtest.h>

#include <map>

#include "watcher/scanning/scan_test_util.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

// Readers over a temporary tree: a repository holds CLAUDE.md; tags live in a map.
struct FakeDisk {
  std::map<std::string, std::vector<std::string>> tags;
  std::map<std::string, std::vector<std::string>> stacks;
  std::map<std::string, int> scans;
  std::vector<std::pair<std::string, std::vector<std::string>>> writes;
  std::string throw_on;

  ScanReaders readers() {
    ScanReaders r;
    r.is_repo = [](const fs::path& p) { return fs::exists(p / "CLAUDE.md"); };
    r.scan_project = [this](const fs::path& p) -> std::optional<ojson> {
      if (!fs::exists(p)) return std::nullopt;
      if (p.filename() == throw_on) throw std::runtime_error("unreadable");
      ++scans[p.string()];
      ojson rec = ojson::object();
      rec["project_name"] = p.filename().string();
      rec["path"] = fs::canonical(p).string();
      rec["tech_stack"] = stacks[p.string()];
      rec["finder_tags"] = tags[p.string()];
      rec["last_modified"] = 1740837909.12;
      rec["status"] = "active";
      rec["notes"] = "";
      return rec;
    };
    // First root holding the repository; its first-level folder is the project.
    r.derive_project = [](const fs::path& repo, const std::vector<fs::path>& roots) {
      for (const fs::path& root : roots) {
        fs::path rel = repo.lexically_relative(root);
        if (rel.empty() || *rel.begin() == "..") continue;
        fs::path project = root / *rel.begin();
        return ojson{{"project_name", project.filename().string()},
                     {"project_path", project.string()},
                     {"project_id", project.filename().string()}};
      }
      return ojson{{"project_name", repo.filename().string()},
                   {"project_path", repo.string()},
                   {"project_id", repo.filename().string()}};
    };
    r.read_tags = [this](const fs::path& p) { return tags[p.string()]; };
    r.write_tags = [this](const fs::path& p, const std::vector<std::string>& t) {
      writes.emplace_back(p.string(), t);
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
  disk.tags[(t / "Dropbox/Work").string()] = {"Blue", "Client"};
  ScanReaders readers = disk.readers();
  auto scan = readers.scan_project;
  readers.scan_project = [&](const fs::path& p) -> std::optional<ojson> {
    if (p.filename() == "gone") return std::nullopt;  // vanished after discovery
    return scan(p);
  };
  ScanSettings settings;
  settings.watch_roots = {t / "Dropbox", t / "Dropbox/Work"};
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
  settings.watch_roots = {t / "root", t / "missing-root"};
  const ojson registry = build_registry(settings, ojson::object(), disk.readers());
  ASSERT_EQ(registry.size(), 1u);
  EXPECT_TRUE(registry.contains((t / "root/good").string()));
}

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

  EXPECT_EQ(scan_registry(settings, ojson::object(), disk.readers())[svc]["finder_tags"],
            ojson({"Work"}));
  EXPECT_TRUE(disk.writes.empty());

  settings.sync_tags = true;
  const ojson registry = scan_registry(settings, ojson::object(), disk.readers());
  ASSERT_EQ(disk.writes.size(), 1u);
  EXPECT_EQ(disk.writes[0].first, fs::canonical(svc).string());
  EXPECT_EQ(disk.writes[0].second, std::vector<std::string>({"Work", "Docker"}));
  EXPECT_EQ(registry[svc]["finder_tags"], ojson({"Docker", "Work"}));

  // Once the folder has the names, nothing more is written.
  disk.tags[svc] = {"Docker", "Work"};
  scan_registry(settings, ojson::object(), disk.readers());
  EXPECT_EQ(disk.writes.size(), 1u);
}

}  // namespace
}  // namespace ostrel
