/*
 * Checks that ProjectsText yields the same bytes as building the documents whole with
 * group_projects and dumping them. mixed_registry covers ordering, escaping, bytes that are not
 * UTF-8, missing or wrongly typed fields and a non-object record. One instance is kept across
 * registry edits and history snapshots, so reused pieces and cached views are both exercised.
 * Further tests compare a saved file and a save into an impossible folder, and check that
 * same_json tells apart values that print differently.
 */
#include "watcher/projects_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "watcher/task_history.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;

// What the pieces must reproduce byte for byte: the documents built whole and printed.
std::string plain_file_text(const ojson& registry, const std::string& stamp) {
  ojson doc = ojson::object();
  doc["version"] = 2;
  doc["last_updated"] = stamp;
  doc["projects"] = group_projects(Registry::from_json(registry), false);
  return dump_file_json(doc);
}

std::string plain_client_view(const ojson& registry, const TaskHistory* history) {
  if (!history) return dump_message(group_projects(Registry::from_json(registry), true, {}));
  return dump_message(
      group_projects(Registry::from_json(registry), true,
                     [history](const std::string& key) { return history->recent(key, 200); }));
}

ojson record(const std::string& path, const std::string& name, const std::string& project_id,
             const std::string& project_name, int pending) {
  return ojson{{"path", path},
               {"raison_detre", "x"},
               {"pending_task_count", pending},
               {"tags", ojson::array()},
               {"git", ojson::object()},
               {"project_name", name},
               {"_project_id", project_id},
               {"_project_name", project_name},
               {"_project_path", "/h/" + project_name}};
}

// Several groups out of order, case-insensitive ties, names that need escaping, bytes that are not
// UTF-8, records without project fields, a record that is no object, nested and empty values.
ojson mixed_registry() {
  ojson r = ojson::object();
  r["/h/zeta/web"] = record("/h/zeta/web", "web", "zeta", "zeta", 3);
  // "Acme" here and "acme" below have different ids but the same lowercase name, which tests the
  // stable group order.
  r["/h/Acme/api"] = record("/h/Acme/api", "API", "acme", "Acme", 2);
  r["/h/Acme/\"quoted\" \\ name"] =
      record("/h/Acme/\"quoted\" \\ name", "\"quoted\" \\ name\n\ttab", "acme", "Acme", 1);
  r["/h/acme/app"] = record("/h/acme/app", "api", "acme2", "acme", 0);
  r["/h/caf\xc3\xa9/\xf0\x9f\x93\x9d"] = record(
      "/h/caf\xc3\xa9/\xf0\x9f\x93\x9d", "caf\xc3\xa9 \xf0\x9f\x93\x9d", "cafe", "Caf\xc3\xa9", 5);
  // Bytes that are not valid UTF-8 in the key, the names and the ids.
  r["/h/bad/\xff\xfe"] = record("/h/bad/\xff\xfe", "bad \xff\xfe name", "bad\xc0", "Bad\xff", 1);
  // A fractional count and no project fields, so the group defaults apply.
  r["/h/none"] = ojson{{"path", "/h/none"}, {"pending_task_count", 1.5}};
  r["/h/not-an-object"] = "text";
  // Project fields of the wrong types, plus nested numbers including negative zero.
  r["/h/odd"] = ojson{{"path", "/h/odd"},         {"project_name", 42},
                      {"repo_name", "stale"},     {"_project_id", 7},
                      {"_project_name", nullptr}, {"notes", ojson{{"a", {1, -2, 0.5, -0.0}}}},
                      {"status", nullptr}};
  // A record with its own task_history, which the client view must replace in place.
  r["/h/own"] = ojson{{"path", "/h/own"},
                      {"task_history", "kept in its place"},
                      {"pending_task_count", 4},
                      {"_project_id", "zeta"},
                      {"_project_name", "zeta"}};
  return r;
}

class ProjectsTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs of the test binary apart.
    dir_ = fs::temp_directory_path() / ("projects-text-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Every text of `pieces` for `registry` against the plain documents.
  void expect_plain(ProjectsText& pieces, const ojson& registry, const TaskHistory& history,
                    const std::string& what) {
    // A new shared Registry on every call, so refresh sees a new pointer and rebuild runs, reusing
    // the pieces that still print the same.
    auto shared = std::make_shared<const Registry>(Registry::from_json(registry));
    const std::string stamp = "2026-03-01T10:05:00+00:00";
    EXPECT_EQ(pieces.file_text(shared, stamp), plain_file_text(registry, stamp)) << what;
    EXPECT_EQ(*pieces.client_view(shared, &history), plain_client_view(registry, &history)) << what;
    EXPECT_EQ(*pieces.client_view(shared, nullptr), plain_client_view(registry, nullptr)) << what;
  }

  fs::path dir_;
  // A fixed snapshot time; t0_ + hours(1) gives the second snapshot.
  Clock::time_point t0_ = Clock::from_time_t(1740823500);
};

TEST_F(ProjectsTextTest, AssembledTextsAreThePlainDocuments) {
  TaskHistory history(dir_ / "projects-history.json");
  const ojson registry = mixed_registry();
  ProjectsText pieces;
  // The empty registry goes first, so the first full build runs through an instance that already
  // has a registry.
  expect_plain(pieces, ojson::object(), history, "empty registry");
  expect_plain(pieces, registry, history, "no history yet");
  history.record_snapshot(Registry::from_json(registry), t0_);
  history.record_snapshot(Registry::from_json(registry), t0_ + hours(1));
  expect_plain(pieces, registry, history, "with history");
  // A new instance whose very first build already has history to splice in.
  ProjectsText fresh;
  expect_plain(fresh, registry, history, "first use with history");
}

TEST_F(ProjectsTextTest, ChangedRecordsAndHistoryAreServedFresh) {
  TaskHistory history(dir_ / "projects-history.json");
  ojson registry = mixed_registry();
  history.record_snapshot(Registry::from_json(registry), t0_);
  ProjectsText pieces;
  expect_plain(pieces, registry, history, "before");

  struct Change {
    const char* what;
    void (*apply)(ojson&);
  };
  // Each change is applied on top of the previous ones and checked with the same instance. Several
  // target differences the reuse check must notice: integer versus float, 0.0 versus -0.0, and key
  // order.
  const std::vector<Change> changes = {
      {"a count", [](ojson& r) { r["/h/zeta/web"]["pending_task_count"] = 9; }},
      {"a name that sorts elsewhere", [](ojson& r) { r["/h/Acme/api"]["project_name"] = "0"; }},
      {"a move to another project",
       [](ojson& r) {
         r["/h/zeta/web"]["_project_id"] = "acme";
         r["/h/zeta/web"]["_project_name"] = "Acme";
       }},
      {"an integer becoming a float",
       [](ojson& r) { r["/h/Acme/api"]["pending_task_count"] = 2.0; }},
      {"negative zero", [](ojson& r) { r["/h/odd"]["notes"]["a"][3] = 0.0; }},
      {"keys reordered",
       [](ojson& r) {
         ojson& rec = r["/h/none"];
         ojson path = rec["path"];
         // Erasing and reinserting moves "path" to the end, which changes the printed order but no
         // value.
         rec.erase("path");
         rec["path"] = path;
       }},
      {"a repository gone", [](ojson& r) { r.erase("/h/acme/app"); }},
      {"a repository added",
       [](ojson& r) { r["/h/new"] = record("/h/new", "new", "new", "New", 1); }},
      {"an object becoming text", [](ojson& r) { r["/h/own"] = 3; }},
  };
  for (const Change& change : changes) {
    change.apply(registry);
    expect_plain(pieces, registry, history, change.what);
  }
  // A new snapshot changes the history version, so the cached with-history view must be rebuilt.
  history.record_snapshot(Registry::from_json(registry), t0_ + hours(1));
  expect_plain(pieces, registry, history, "the next hour's history");
}

TEST_F(ProjectsTextTest, SaveWritesTheRegistryFile) {
  const ojson registry = mixed_registry();
  const fs::path file = dir_ / "Apps" / "projects.json";
  ProjectsText pieces;
  // save returns an empty optional on success.
  ASSERT_FALSE(pieces.save(std::make_shared<const Registry>(Registry::from_json(registry)), file));
  const std::string written = read_text_file(file).content;
  auto doc = parse_json(written);
  ASSERT_TRUE(doc);
  // The file's own stamp is used because save stamps the current time.
  EXPECT_EQ(written, plain_file_text(registry, json_string(*doc, "last_updated")));
  EXPECT_EQ(load_projects(file).size(), 9u);  // every object record, by path

  // A regular file where a folder must go makes folder creation fail, which is the error save
  // returns.
  std::ofstream(dir_ / "blocker") << "a file where a folder must go";
  EXPECT_TRUE(pieces.save(std::make_shared<const Registry>(Registry::from_json(registry)),
                          dir_ / "blocker" / "p.json"));
}

TEST(SameJson, TellsApartWhatPrintsDifferently) {
  struct Case {
    ojson a, b;
    bool same;
  };
  const std::vector<Case> cases = {
      {ojson{{"a", 1}, {"b", {true, nullptr, "x"}}}, ojson{{"a", 1}, {"b", {true, nullptr, "x"}}},
       true},
      {1, 1.0, false},
      {0.0, -0.0, false},
      {ojson{{"a", 1}, {"b", 2}}, ojson{{"b", 2}, {"a", 1}}, false},
      {ojson::array({1, 2}), ojson::array({1, 2, 3}), false},
      {ojson::object(), ojson::array(), false},
      {"x", "y", false},
  };
  // Each pair is checked both ways, so the comparison must give the same answer in either order.
  for (const Case& c : cases) {
    EXPECT_EQ(same_json(c.a, c.b), c.same) << c.a.dump() << " vs " << c.b.dump();
    EXPECT_EQ(same_json(c.b, c.a), c.same) << c.b.dump() << " vs " << c.a.dump();
  }
}

}  // namespace
}  // namespace ostrel
