#pragma once
// Runs the coding agent on prompt copies: a queue served by a fixed number of slots (at most that
// many agents at once), each run bounded in time and ended with its whole process group when it
// outlives its limit or is cancelled. Keeps one record per run, in the order runs were added, and
// reports every change of a record through `push`.
//
// Threads: the slots are threads of the runner's own; the hooks are called on them (never with
// the runner's lock held). Every public method is safe from any thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"

namespace ostrel {

struct PromptJob {
  std::string broadcast_guid;
  std::filesystem::path project_path;
  std::filesystem::path prompt_file;
  std::string prompt_text;
  std::string agent = "claude";  // program name, looked up on PATH
  std::chrono::milliseconds time_limit = std::chrono::minutes(10);
  // Background work (auto-refine) is neither listed nor pushed; it hears its own end here.
  bool listed = true;
  std::function<void(const ojson& record)> on_end;
};

class PromptRunner {
 public:
  struct Hooks {
    // A record changed: its fields, in record order (the caller adds type and timestamp).
    std::function<void(const ojson& record)> push;
    // A run ended with exit status 0 (the copy then moves on).
    std::function<void(const PromptJob& job)> succeeded;
    // Any run ended.
    std::function<void()> finished;
  };
  struct Limits {
    std::size_t slots = 2;
    std::chrono::milliseconds keep_records = std::chrono::minutes(5);  // after a broadcast ends
    std::chrono::milliseconds push_every = std::chrono::milliseconds(500);
    std::size_t log_tail_bytes = 64 * 1024;
  };

  PromptRunner(Hooks hooks, Limits limits);
  ~PromptRunner();  // drops the queue, ends the running agents, waits for the slots
  PromptRunner(const PromptRunner&) = delete;
  PromptRunner& operator=(const PromptRunner&) = delete;

  // Queues the runs of one broadcast and pushes each record; returns their execution ids.
  std::vector<std::string> submit(std::vector<PromptJob> jobs);
  // Every record still kept, in insertion order.
  ojson executions();
  // Cancels one run, or every unfinished run of a broadcast: a queued run is dropped, a running
  // one has its process group ended; both end "failed" with "Cancelled". Returns how many.
  std::size_t cancel_execution(const std::string& execution_id);
  std::size_t cancel_broadcast(const std::string& broadcast_guid);

 private:
  struct Record;
  using Clock = std::chrono::steady_clock;

  void slot_loop();
  void run(const std::shared_ptr<Record>& record);
  std::size_t cancel_where(const std::function<bool(const Record&)>& match);
  ojson to_json(const Record& record) const;
  void drop_expired(Clock::time_point now);
  void note_end(const Record& record, Clock::time_point now);
  void push(const Record& record, const ojson& status);

  Hooks hooks_;
  Limits limits_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Record>> records_;
  std::deque<std::shared_ptr<Record>> queue_;
  std::vector<std::pair<std::string, Clock::time_point>> ended_broadcasts_;
  std::vector<std::thread> slots_;
};

// "Timed out after 10 minutes" for the usual limit; other limits in their own words.
std::string timeout_text(std::chrono::milliseconds limit);

}  // namespace ostrel
