/*
 * Exercises the registry through its public functions. It covers grouping into sorted project
 * groups for the file and for the client, reading version 1 and writing version 2 of the registry
 * file, and record order and duplicate paths on load. It also covers recovery of statuses and
 * notes from damaged files and copy-on-write updates in the store. Records come from the record
 * helper with the internal _project fields set, and file tests work in a temporary folder that
 * TempDir removes when the test ends. RepoRecord's own field order and comparison rules are pinned
 * here too.
 */
#include "watcher/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "core/file_io.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// project_name carries the repository's name; the three internal fields come last.
ojson record(const std::string& path, const std::string& name, const std::string& project_id,
             const std::string& project_name, const std::string& project_path, int pending) {
  return ojson{{"path", path},
               {"raison_detre", "x"},
               {"pending_task_count", pending},
               {"status", "active"},
               {"notes", ""},
               {"project_name", name},
               {"_project_id", project_id},
               {"_project_name", project_name},
               {"_project_path", project_path}};
}

class TempDir {
 public:
  // Named by the process id, so separate test processes do not share a folder; tests in one
  // process reuse it, and each removes it at its end.
  TempDir() : path_(fs::temp_directory_path() / ("registry-test-" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(Grouping, ReposOfOneProjectFormOneSortedGroup) {
  ojson registry = ojson::object();
  registry["/h/Dropbox/Acme/Repos/web"] =
      record("/h/Dropbox/Acme/Repos/web", "web", "acme", "Acme", "/h/Dropbox/Acme", 3);
  registry["/h/Dropbox/solo"] =
      record("/h/Dropbox/solo", "solo", "solo", "solo", "/h/Dropbox/solo", 1);
  registry["/h/Dropbox/Acme/Repos/api"] =
      record("/h/Dropbox/Acme/Repos/api", "api", "acme", "Acme", "/h/Dropbox/Acme", 2);
  // A record with no _project fields and no pending count.
  registry["/h/Dropbox/none"] = ojson{{"path", "/h/Dropbox/none"}, {"project_name", "none"}};

  ojson groups = group_projects(Registry::from_json(registry), false);
  // Three groups: Acme holding api and web, solo, and the Unknown group.
  ASSERT_EQ(groups.size(), 3u);
  // The lower-cased names order the groups: "acme" < "solo" < "unknown".
  EXPECT_EQ(groups[0]["project_name"], "Acme");
  EXPECT_EQ(groups[0]["repo_count"], 2);
  // 3 + 2 pending tasks summed over Acme's two repositories.
  EXPECT_EQ(groups[0]["total_pending_tasks"], 5);
  // api sorts before web, though web was inserted first.
  EXPECT_EQ(groups[0]["repos"][0]["repo_name"], "api");
  EXPECT_EQ(groups[0]["repos"][1]["repo_name"], "web");
  EXPECT_FALSE(groups[0].contains("questions"));
  EXPECT_EQ(groups[1]["project_name"], "solo");
  EXPECT_EQ(groups[1]["project_path"], "/h/Dropbox/solo");
  // A record without project fields lands in the "Unknown" group.
  EXPECT_EQ(groups[2]["project_id"], "unknown");
  EXPECT_EQ(groups[2]["project_name"], "Unknown");
  EXPECT_EQ(groups[2]["project_path"], "");

  const ojson& repo = groups[0]["repos"][0];
  // No internal field reaches the public copy, and project_name becomes repo_name in last place.
  for (auto it = repo.begin(); it != repo.end(); ++it) EXPECT_NE(it.key()[0], '_') << it.key();
  EXPECT_FALSE(repo.contains("project_name"));
  EXPECT_EQ(std::prev(repo.end()).key(), "repo_name");
}

TEST(Grouping, ClientViewAddsHistoryAndQuestions) {
  ojson registry = ojson::object();
  registry["/r/a"] = record("/r/a", "a", "a", "a", "/r/a", 0);
  registry["/r/b"] = record("/r/b", "b", "b", "b", "/r/b", 0);
  // History exists only for /r/a; nullopt for /r/b must leave the field out entirely.
  ojson groups = group_projects(Registry::from_json(registry), true, [](const std::string& key) {
    return key == "/r/a" ? std::optional<ojson>(ojson::array({1, 2})) : std::nullopt;
  });
  EXPECT_EQ(groups[0]["repos"][0]["task_history"], ojson::array({1, 2}));
  EXPECT_FALSE(groups[1]["repos"][0].contains("task_history"));
  EXPECT_EQ(groups[0]["questions"], ojson::array());
  // questions comes after repos and the counters.
  EXPECT_EQ(std::prev(groups[0].end()).key(), "questions");
}

TEST(RegistryFile, ReadsVersionOneAndWritesVersionTwo) {
  TempDir dir;
  fs::path file = dir.path() / "Apps" / "projects.json";
  fs::create_directories(file.parent_path());
  // A version 1 file: no version field and a flat projects list.
  std::ofstream(file)
      << R"({"projects": [{"path": "/r/a", "status": "archived", "notes": "keep"}]})";
  ojson previous = load_projects(file).to_json();
  ASSERT_TRUE(previous.contains("/r/a"));
  EXPECT_EQ(previous["/r/a"]["status"], "archived");
  EXPECT_EQ(previous["/r/a"]["notes"], "keep");

  ojson registry = ojson::object();
  registry["/r/a"] = record("/r/a", "a", "a", "a", "/r/a", 4);
  registry["/r/a"]["status"] = "archived";
  // save_projects returns nullopt on success, hence ASSERT_FALSE.
  ASSERT_FALSE(save_projects(Registry::from_json(registry), file));
  auto written = read_json_file(file);
  ASSERT_TRUE(written.value);
  EXPECT_EQ((*written.value)["version"], 2);
  EXPECT_EQ((*written.value)["projects"][0]["repos"][0]["status"], "archived");
  // Reading back the version 2 file finds the record under its path.
  EXPECT_EQ(load_projects(file).find("/r/a")->at("status"), "archived");
}

TEST(RepoRecord, KeepsItsFieldsInOrderAndComparesThemAsPrinted) {
  const ojson fields = ojson::parse(
      R"({"path": "/r/a", "tech_stack": ["Go"], "count": 1, "workspace_file": null, "ok": true})");
  const RepoRecord a(fields);
  // The round trip keeps field order, so the dumps match byte for byte.
  EXPECT_EQ(a.to_json().dump(), fields.dump());
  std::vector<std::string> keys;
  for (const auto& [key, value] : a) keys.emplace_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"path", "tech_stack", "count", "workspace_file", "ok"}));
  EXPECT_EQ(json_string(a, "path", "?"), "/r/a");
  EXPECT_EQ(json_int(a, "count", -1), 1);
  // A string read as an int gives the fallback rather than throwing.
  EXPECT_EQ(json_int(a, "path", -1), -1);  // another type: the fallback
  EXPECT_EQ(a.get("missing"), nullptr);
  // at throws std::out_of_range, while get returns null.
  EXPECT_THROW(a.at("missing"), std::out_of_range);
  // A value that is not an object gives an empty record.
  EXPECT_TRUE(RepoRecord(ojson::array({1})).empty());

  ojson other_order = ojson::object();
  for (const char* key : {"tech_stack", "path", "count", "workspace_file", "ok"}) {
    other_order[key] = fields[key];
  }
  ojson as_float = fields;
  as_float["count"] = 1.0;
  ojson fewer = fields;
  fewer.erase("ok");
  EXPECT_TRUE(a.same_as(RepoRecord(fields)));
  EXPECT_TRUE(a.same_as(RepoRecord(a)));
  // same_as compares fields as printed and in order: reordered members, 1.0 instead of 1, or a
  // missing field each make the records differ.
  for (const ojson& different : {other_order, as_float, fewer}) {
    EXPECT_FALSE(a.same_as(RepoRecord(different))) << different.dump();
  }
}

TEST(RegistryFile, RecordsKeepTheFileOrderAndAPathListedTwiceKeepsItsLastRecord) {
  TempDir dir;
  fs::path file = dir.path() / "projects.json";
  // Version 2 with /r/b listed in both groups and an empty object that has no path.
  std::ofstream(file) << R"({"version": 2, "projects": [
    {"project_id": "x", "repos": [{"path": "/r/b", "notes": "first"}, {"path": "/r/a"}]},
    {"project_id": "y", "repos": [{"path": "/r/c"}, {"path": "/r/b", "notes": "last"}, {}]}]})";
  const Registry loaded = load_projects(file);
  std::vector<std::string> keys;
  for (const Registry::Entry& entry : loaded.entries()) keys.push_back(entry.key);
  // /r/b keeps its first position, and the pathless {} is dropped.
  EXPECT_EQ(keys, (std::vector<std::string>{"/r/b", "/r/a", "/r/c"}));
  // Its record is the later one.
  EXPECT_EQ(loaded.find("/r/b")->at("notes"), "last");
}

TEST(RegistryFile, MissingOrBrokenFilesGiveNothing) {
  TempDir dir;
  EXPECT_TRUE(load_projects(dir.path() / "missing.json").empty());
  std::ofstream(dir.path() / "broken.json") << "{not json";
  // No path string to salvage, so recovery also gives an empty registry.
  EXPECT_TRUE(load_projects(dir.path() / "broken.json").empty());
}

TEST(RegistryFile, ABrokenFileIsKeptAndItsStatusesAndNotesRecovered) {
  // A registry file written by an earlier scan, then damaged in different ways.
  ojson registry = ojson::object();
  registry["/r/a"] = record("/r/a", "a", "p", "P", "/r", 1);
  registry["/r/a"]["status"] = "archived";
  // Escaped quotes and a non-ASCII character must survive the salvage's string decoding.
  registry["/r/a"]["notes"] = "keep \"this\" \u00e9";
  registry["/r/b"] = record("/r/b", "b", "p", "P", "/r", 2);
  registry["/r/b"]["notes"] = "b's notes";
  registry["/r/c"] = record("/r/c", "c", "p", "P", "/r", 3);
  TempDir dir;
  fs::path file = dir.path() / "projects.json";
  ASSERT_FALSE(save_projects(Registry::from_json(registry), file));
  const std::string good = read_text_file(file).content;
  // Where /r/c's path starts, used to cut the file just before c.
  const std::size_t c_at = good.find("\"/r/c\"");
  ASSERT_NE(c_at, std::string::npos);

  const std::vector<std::pair<std::string, std::string>> damages = {
      {"cut short after b", good.substr(0, c_at)},
      {"bytes overwritten", good.substr(0, 40) + std::string(30, '\0') + good.substr(70)},
      {"nested too deeply", "[" + std::string(100000, '[') + good},
  };
  for (const auto& [what, text] : damages) {
    { std::ofstream(file, std::ios::trunc) << text; }
    ojson loaded = load_projects(file).to_json();
    EXPECT_EQ(json_string(loaded["/r/a"], "status"), "archived") << what;
    EXPECT_EQ(json_string(loaded["/r/a"], "notes"), "keep \"this\" \u00e9") << what;
    EXPECT_EQ(json_string(loaded["/r/b"], "notes"), "b's notes") << what;
    // Each damaged load must leave exactly one corrupt copy holding the damaged text; the copy is
    // removed, so the next case counts from zero.
    std::size_t copies = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      if (e.path().filename().string().starts_with("projects.json.corrupt-")) {
        ++copies;
        EXPECT_EQ(read_text_file(e.path()).content, text) << what;
        fs::remove(e.path());
      }
    }
    EXPECT_EQ(copies, 1u) << what;
  }
}

TEST(RegistryStore, UpdatesPublishACopy) {
  RegistryStore store;
  ojson registry = ojson::object();
  registry["/r/a"] = record("/r/a", "a", "a", "a", "/r/a", 1);
  registry["/r/b"] = record("/r/b", "b", "b", "b", "/r/b", 2);
  store.replace(std::make_shared<const Registry>(Registry::from_json(registry)));
  RegistryPtr before = store.get();
  // The lambda edits a JSON copy of the record, not the shared one.
  EXPECT_TRUE(store.update_record("/r/a", [](ojson& r) { r["pending_task_count"] = 0; }));
  EXPECT_FALSE(store.update_record("/r/missing", [](ojson&) {}));
  // A reader's snapshot never changes.
  EXPECT_EQ(before->find("/r/a")->at("pending_task_count"), 1);
  RegistryPtr after = store.get();
  EXPECT_EQ(after->find("/r/a")->at("pending_task_count"), 0);
  // The record not changed is shared, not copied, and the order stays.
  EXPECT_EQ(*after->find_shared("/r/b"), *before->find_shared("/r/b"));
  // The updated key keeps its first place.
  EXPECT_EQ(after->entries().front().key, "/r/a");
  EXPECT_EQ(after->size(), 2u);
}

}  // namespace
}  // namespace ostrel
