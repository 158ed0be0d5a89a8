/*
 * Drives PromptRunner with a small shell script as the agent program. Each test builds a runner
 * whose hooks keep every pushed record and every success, submits jobs in their own project
 * folders under a temp root, and polls the kept pushes until runs reach an end state. The
 * fixture's mutex guards what the hooks write from the runner's threads. latest() reduces the
 * pushes to the newest record per project, and the tests judge status, output, error and log from
 * it.
 */
#include "watcher/prompts/prompt_runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <thread>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Acts on its instruction text: "ok", "fail", "wait" (until a file "release" appears in its
// working folder) or "hang".
constexpr const char* kAgent = R"(#!/bin/sh
[ "$1" = -p ] && [ "$2" = --dangerously-skip-permissions ] || exit 9
case "$3" in
  ok*) echo "first line"; echo "done: $3"; exit 0;;
  fail*) echo "bad thing" >&2; exit 3;;
  wait*) echo "waiting"; while [ ! -e release ]; do sleep 0.02; done; echo released; exit 0;;
  hang*) echo "hanging"; exec sleep 100;;
esac
exit 8
)";

// Polls cond every 10 ms until it holds or the limit passes, then checks once more, so a condition
// that turns true during the last sleep still counts.
template <typename F>
bool eventually(F cond, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

class PromptRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is named by process id so concurrent test processes use separate folders;
    // remove_all first clears leftovers from an earlier process with the same id.
    root_ = fs::temp_directory_path() / ("prompt-runner-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    agent_ = root_ / "agent";
    std::ofstream(agent_) << kAgent;
    fs::permissions(agent_, fs::perms::owner_all);
  }
  void TearDown() override {
    // The runner must go first: its destructor ends the agents and joins the slots, whose hooks
    // write into mutex_, pushes_ and the other fixture members. runner_ is declared before them,
    // so plain member destruction would end those members first. Only after that is the folder
    // tree removed.
    runner_.reset();
    fs::remove_all(root_);
  }

  void start(PromptRunner::Limits limits = {}) {
    PromptRunner::Hooks hooks;
    // Besides keeping every push, it tracks each execution's last status and records the peak
    // number shown as running at once, which the first test compares with the slot count.
    hooks.push = [this](const ojson& r) {
      std::lock_guard lock(mutex_);
      pushes_.push_back(r);
      int running = 0;
      last_[r["execution_id"]] = r["status"];
      for (auto& [id, status] : last_) running += status == "running";
      max_running_ = std::max(max_running_, running);
    };
    hooks.succeeded = [this](const PromptJob& job) {
      std::lock_guard lock(mutex_);
      succeeded_.push_back(job.project_path.filename().string());
    };
    runner_ = std::make_unique<PromptRunner>(std::move(hooks), limits);
  }

  // Every job shares broadcast "guid-1", so cancel_broadcast("guid-1") reaches all of a test's
  // runs; only the project folder is created, not the prompt file.
  PromptJob job(const std::string& project, const std::string& text,
                std::chrono::milliseconds limit = 10s) {
    PromptJob j;
    j.broadcast_guid = "guid-1";
    j.project_path = root_ / project;
    fs::create_directories(j.project_path);
    j.prompt_file = j.project_path / ".in" / "prompt--x.md";
    j.prompt_text = text;
    j.agent = agent_.string();
    j.time_limit = limit;
    return j;
  }

  // The last pushed record of every run, by project name.
  std::map<std::string, ojson> latest() {
    std::lock_guard lock(mutex_);
    std::map<std::string, ojson> out;
    // Later pushes overwrite earlier ones, so each project keeps its newest record; every job
    // therefore needs its own project name.
    for (const ojson& p : pushes_) out[p["project_name"]] = p;
    return out;
  }
  // False while fewer or more than count projects were pushed, or while any last status is still
  // queued or running.
  bool all_finished(std::size_t count) {
    auto l = latest();
    if (l.size() != count) return false;
    for (auto& [name, r] : l)
      if (r["status"] != "completed" && r["status"] != "failed") return false;
    return true;
  }

  fs::path root_, agent_;
  std::unique_ptr<PromptRunner> runner_;
  std::mutex mutex_;
  std::vector<ojson> pushes_;
  std::map<std::string, std::string> last_;
  int max_running_ = 0;
  std::vector<std::string> succeeded_;
};

TEST_F(PromptRunnerTest, AtMostTwoRunAtOnceAndTheRestWaitQueued) {
  start();
  std::vector<PromptJob> jobs;
  for (int i = 1; i <= 5; ++i) jobs.push_back(job("p" + std::to_string(i), "wait"));
  auto ids = runner_->submit(std::move(jobs));
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ(ids[0].size(), 8u);
  // Two start; the other three stay queued until a slot frees.
  ASSERT_TRUE(eventually([&] {
    auto l = latest();
    int running = 0;
    for (auto& [n, r] : l) running += r["status"] == "running";
    return running == 2;
  }));
  // Gives a wrongly started third run time to show before the queued ones are counted.
  std::this_thread::sleep_for(200ms);
  int queued = 0;
  for (auto& [n, r] : latest()) queued += r["status"] == "queued";
  EXPECT_EQ(queued, 3);
  // The release file lets a waiting agent leave its loop and exit 0; a run still queued finds the
  // file already there and ends at once.
  for (int i = 1; i <= 5; ++i) std::ofstream(root_ / ("p" + std::to_string(i)) / "release");
  ASSERT_TRUE(eventually([&] { return all_finished(5); }));
  EXPECT_EQ(max_running_, 2);
  EXPECT_EQ(succeeded_.size(), 5u);
  // The first pushes announce every record as queued, in order, before any runs.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(pushes_[i]["status"], "queued");
    EXPECT_EQ(pushes_[i]["execution_id"], ids[i]);
  }
  ojson list = runner_->executions();
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0]["execution_id"], ids[0]);
  EXPECT_EQ(list[0]["output"], "waiting\nreleased\n");
}

TEST_F(PromptRunnerTest, EachWayOfEndingGivesItsStatus) {
  start();
  PromptJob missing = job("missing", "ok");
  missing.agent = "no-such-agent-here";
  std::vector<PromptJob> jobs;
  jobs.push_back(job("ok", "ok go"));
  jobs.push_back(job("fail", "fail"));
  jobs.push_back(job("slow", "hang", 300ms));
  jobs.push_back(std::move(missing));
  runner_->submit(std::move(jobs));
  ASSERT_TRUE(eventually([&] { return all_finished(4); }));
  auto l = latest();
  EXPECT_EQ(l["ok"]["status"], "completed");
  EXPECT_EQ(l["ok"]["output"], "first line\ndone: ok go\n");
  // A completed run has a null error; a failed one carries its standard error in error and leaves
  // output null.
  EXPECT_EQ(l["ok"]["error"], nullptr);
  EXPECT_EQ(l["fail"]["status"], "failed");
  EXPECT_EQ(l["fail"]["error"], "bad thing\n");
  EXPECT_EQ(l["fail"]["output"], nullptr);
  // 300 ms shows as 0 seconds: the text counts whole seconds without rounding the fraction up.
  EXPECT_EQ(l["slow"]["error"], "Timed out after 0 seconds");  // the limit was 300 ms
  EXPECT_EQ(l["slow"]["log"], "hanging\n");
  EXPECT_EQ(l["missing"]["error"], "no-such-agent-here CLI not found");
  EXPECT_EQ(succeeded_, std::vector<std::string>{"ok"});
  EXPECT_EQ(timeout_text(10min), "Timed out after 10 minutes");
}

TEST_F(PromptRunnerTest, CancelDropsAQueuedRunAndEndsARunningOne) {
  // One slot keeps b and c queued behind a, so both cancel paths can be reached.
  start({.slots = 1});
  auto ids = runner_->submit({job("a", "hang"), job("b", "ok"), job("c", "ok")});
  ASSERT_TRUE(eventually([&] { return latest()["a"]["status"] == "running"; }));
  EXPECT_EQ(runner_->cancel_execution(ids[1]), 1u);  // queued: dropped
  EXPECT_EQ(latest()["b"]["status"], "failed");
  EXPECT_EQ(latest()["b"]["error"], "Cancelled");
  EXPECT_EQ(runner_->cancel_execution(ids[0]), 1u);  // running: its group ends
  ASSERT_TRUE(eventually([&] { return all_finished(3); }));
  EXPECT_EQ(latest()["a"]["error"], "Cancelled");
  // Ending a frees the only slot, so c still runs and completes.
  EXPECT_EQ(latest()["c"]["status"], "completed");
  EXPECT_EQ(runner_->cancel_execution(ids[0]), 0u);  // finished runs stay as they are
  EXPECT_EQ(runner_->cancel_broadcast("guid-1"), 0u);
}

TEST_F(PromptRunnerTest, CancellingABroadcastAndForgettingItLater) {
  // A 300 ms keep_records lets the test see both records right after the broadcast ends and then
  // see them dropped.
  start({.slots = 1, .keep_records = 300ms});
  runner_->submit({job("a", "hang"), job("b", "hang")});
  ASSERT_TRUE(eventually([&] { return latest()["a"]["status"] == "running"; }));
  EXPECT_EQ(runner_->cancel_broadcast("guid-1"), 2u);
  ASSERT_TRUE(eventually([&] { return all_finished(2); }));
  EXPECT_EQ(runner_->executions().size(), 2u);
  EXPECT_TRUE(eventually([&] { return runner_->executions().empty(); }));
}

TEST_F(PromptRunnerTest, OutputIsPushedWhileRunningAndItsTailKept) {
  // Pushing every 50 ms shows output mid-run; the 16-byte tail is shorter than what the script
  // prints.
  start({.push_every = 50ms, .log_tail_bytes = 16});
  runner_->submit({job("a", "wait")});
  // "waiting\n" arrives while the run goes on.
  ASSERT_TRUE(eventually([&] {
    auto r = latest()["a"];
    return r["status"] == "running" && r["log"] == "waiting\n";
  }));
  std::ofstream(root_ / "a" / "release");
  ASSERT_TRUE(eventually([&] { return all_finished(1); }));
  // "waiting\n" (8 bytes) plus "released\n" (9 bytes) is 17 bytes, so the 16-byte tail drops only
  // the leading 'w'.
  EXPECT_EQ(latest()["a"]["log"],
            std::string("waiting\nreleased\n").substr(1));  // the last 16 bytes
}

}  // namespace
}  // namespace ostrel
