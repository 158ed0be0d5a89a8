/*
 * Exercises TaskHistory in a temporary folder owned by this process. It covers the hourly gate,
 * the hour carried over a reload, removal of unregistered repositories, and the 200-snapshot read
 * limit against a file that keeps everything. It also covers recovery from a broken file and
 * checks that the written file is exactly dump_file_json of the expected document. Registries are
 * built from JSON with fixed counts, so every snapshot value is known.
 */
#include "watcher/task_history.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/json.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::minutes;

class TaskHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("history-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    file_ = dir_ / "projects-history.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  static Registry registry_of(std::initializer_list<std::string> keys) {
    ojson r = ojson::object();
    // Each key gets a pending count of 2 and a built count of 1, so snapshots show total 2, built
    // 1 and 0 for every other count.
    for (const auto& k : keys) r[k] = ojson{{"pending_task_count", 2}, {"built_task_count", 1}};
    return Registry::from_json(r);
  }
  std::size_t stored(const TaskHistory& h, const std::string& key) const {
    // A limit of 100000 reads the whole list, and a repository without history counts as 0.
    auto list = h.recent(key, 100000);
    return list ? list->size() : 0;
  }

  fs::path dir_, file_;
  // 10:05 UTC on a fixed day.
  Clock::time_point t0_ = Clock::from_time_t(1740823500);
};

TEST_F(TaskHistoryTest, OnePassPerUtcHour) {
  TaskHistory h(file_);
  Registry reg = registry_of({"/r/a"});
  EXPECT_TRUE(h.record_snapshot(reg, t0_));
  // 10:15 and 10:55 fall in the hour already recorded, so both calls are refused.
  EXPECT_FALSE(h.record_snapshot(reg, t0_ + minutes(10)));
  EXPECT_FALSE(h.record_snapshot(reg, t0_ + minutes(50)));
  EXPECT_EQ(stored(h, "/r/a"), 1u);
  // An hour later is a new UTC hour, so a second snapshot is added.
  EXPECT_TRUE(h.record_snapshot(reg, t0_ + hours(1)));
  EXPECT_EQ(stored(h, "/r/a"), 2u);

  ojson snap = (*h.recent("/r/a"))[0];
  std::vector<std::string> keys;
  for (auto it = snap.begin(); it != snap.end(); ++it) keys.push_back(it.key());
  // The keys keep the order in which snapshot_of inserts them.
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "total", "refined", "auto_refined",
                                            "unrefined", "later", "now", "next", "built", "closed",
                                            "usability_issues"}));
  EXPECT_EQ(snap["total"], 2);
  EXPECT_EQ(snap["built"], 1);
  EXPECT_EQ(snap["closed"], 0);
}

TEST_F(TaskHistoryTest, ARestartInTheSameHourRecordsNothing) {
  {
    TaskHistory h(file_);
    h.record_snapshot(registry_of({"/r/a"}), t0_);
  }
  TaskHistory again(file_);
  // load recovers the hour from the file's last timestamp, so a restart at 10:25 records nothing.
  again.load();
  EXPECT_EQ(again.last_snapshot_hour(), TaskHistory::hour_key(t0_));
  EXPECT_FALSE(again.record_snapshot(registry_of({"/r/a"}), t0_ + minutes(20)));
  EXPECT_TRUE(again.record_snapshot(registry_of({"/r/a"}), t0_ + hours(1)));
}

TEST_F(TaskHistoryTest, StaleHistoryIsRemovedOnlyWhenTheRegistryIsNotEmpty) {
  TaskHistory h(file_);
  h.record_snapshot(registry_of({"/r/a", "/r/b"}), t0_);
  // The empty registry still records a pass for the new hour, but it adds no snapshots and removes
  // nothing.
  h.record_snapshot(Registry(), t0_ + hours(1));
  EXPECT_EQ(stored(h, "/r/a"), 1u);
  EXPECT_EQ(stored(h, "/r/b"), 1u);
  // /r/b is not registered in this pass, so its history is dropped, while /r/a gains its second
  // snapshot.
  h.record_snapshot(registry_of({"/r/a"}), t0_ + hours(2));
  EXPECT_EQ(stored(h, "/r/a"), 2u);
  EXPECT_FALSE(h.recent("/r/b"));
}

TEST_F(TaskHistoryTest, TheClientGetsTheLastTwoHundredAndTheFileKeepsAll) {
  ojson list = ojson::array();
  // 250 snapshots an hour apart, each holding only its timestamp.
  for (int i = 0; i < 250; ++i)
    list.push_back(ojson{{"timestamp", utc_timestamp_text(t0_ + hours(i))}});
  fs::create_directories(dir_);
  ojson doc{{"version", 1}, {"last_updated", "x"}, {"repos", {{"/r/a", {{"history", list}}}}}};
  { std::ofstream(file_) << doc.dump(); }
  TaskHistory h(file_);
  h.load();
  EXPECT_EQ(h.last_snapshot_hour(), TaskHistory::hour_key(t0_ + hours(249)));
  auto recent = h.recent("/r/a");
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 200u);
  // The oldest snapshot returned is index 50, which is 250 minus 200.
  EXPECT_EQ((*recent)[0], list[50]);
  EXPECT_EQ((*recent)[199], list[249]);
  ASSERT_TRUE(h.record_snapshot(registry_of({"/r/a"}), t0_ + hours(250)));
  auto file = read_json_file(file_);
  ASSERT_TRUE(file.value);
  // The file keeps all 250 read snapshots plus the new one.
  EXPECT_EQ((*file.value)["repos"]["/r/a"]["history"].size(), 251u);
}

TEST_F(TaskHistoryTest, ABrokenFileGivesAnEmptyHistoryAndIsKeptBeforeItIsReplaced) {
  fs::create_directories(dir_);
  // The text is cut off mid-array, so it cannot be parsed.
  const std::string broken = "{\"version\": 1, \"repos\": {\"/r/a\": {\"history\": [{\"total\": 3}";
  { std::ofstream(file_) << broken; }
  TaskHistory h(file_);
  h.load();
  // A broken file leaves no repos and no last hour, so the first pass records.
  EXPECT_TRUE(h.repos().empty());
  EXPECT_EQ(h.last_snapshot_hour(), "");
  ASSERT_TRUE(h.record_snapshot(registry_of({"/r/a"}), t0_));
  EXPECT_EQ(stored(h, "/r/a"), 1u);
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(dir_)) {
    std::string name = e.path().filename().string();
    // The copy's name begins with the history file's name and ".corrupt-", and it holds the broken
    // bytes unchanged.
    if (name.starts_with("projects-history.json.corrupt-")) {
      std::ifstream in(e.path());
      kept.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  EXPECT_EQ(kept, std::vector<std::string>{broken});
}

TEST_F(TaskHistoryTest, TheFileIsTheDocumentOfWhatWasReadAndRecorded) {
  // A fractional member checks that read snapshots are printed back without change.
  const ojson old_snapshot{{"timestamp", utc_timestamp_text(t0_)}, {"total", 1}, {"ratio", 0.5}};
  fs::create_directories(dir_);
  ojson doc{{"version", 1},
            {"last_updated", "x"},
            {"repos",
             {{"/r/a", {{"history", {old_snapshot}}, {"note", "caf\u00e9 \"kept\""}}},
              {"/r/gone", {{"history", {old_snapshot}}}},
              {"/r/empty", {{"history", ojson::array()}}}}}};
  { std::ofstream(file_) << doc.dump(); }
  TaskHistory h(file_);
  h.load();
  // Existing entries keep the file order of /r/a and then /r/empty, whatever the registry's order;
  // /r/new goes last.
  ASSERT_TRUE(h.record_snapshot(registry_of({"/r/empty", "/r/a", "/r/new"}), t0_ + hours(1)));

  const std::string text = read_text_file(file_).content;
  auto written = parse_json(text);
  ASSERT_TRUE(written);
  const ojson added = (*h.recent("/r/new"))[0];
  EXPECT_EQ(added["timestamp"], utc_timestamp_text(t0_ + hours(1)));
  ojson expected{{"version", 1},
                 {"last_updated", (*written)["last_updated"]},
                 {"repos",
                  {{"/r/a", {{"history", {old_snapshot, added}}, {"note", "caf\u00e9 \"kept\""}}},
                   {"/r/empty", {{"history", {added}}}},
                   {"/r/new", {{"history", {added}}}}}}};
  // The whole text must match exactly, which checks separators, member order and escaping.
  EXPECT_EQ(text, dump_file_json(expected));
  EXPECT_EQ(h.repos(), expected["repos"]);
}

}  // namespace
}  // namespace ostrel
