#pragma once
// Background auto-refine: while the dashboard has it on, runs the agent's "/refine auto" in one
// project with unrefined tasks at a time, through the prompt runner (so it shares its slots and
// time limit). A project is tried again only after a while, so a run that leaves tasks unrefined
// does not start over and over.
//
// Threads: one of its own that looks for work; the hooks are called on it or on the runner's
// slots, never with the lock held. Every public method is safe from any thread.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "watcher/prompts/prompt_runner.h"

namespace ostrel {

class AutoRefiner {
 public:
  struct Hooks {
    std::function<void(const ojson& status)> push;  // the status fields, on every change
    // Project folders with unrefined tasks, in registry order.
    std::function<std::vector<std::filesystem::path>()> candidates;
    // Hands a job to the runner; its execution id.
    std::function<std::string(PromptJob job)> submit;
    std::function<void(const std::string& execution_id)> cancel;
    // The agent and time limit of the next run.
    std::function<std::pair<std::string, std::chrono::milliseconds>()> agent;
  };
  struct Timing {
    std::chrono::milliseconds look_every = std::chrono::seconds(30);
    std::chrono::milliseconds retry_after = std::chrono::minutes(30);
  };

  AutoRefiner(Hooks hooks, Timing timing);
  ~AutoRefiner();
  // Stops looking for work; a run in progress is left to the runner, whose end is still heard.
  void stop();
  AutoRefiner(const AutoRefiner&) = delete;
  AutoRefiner& operator=(const AutoRefiner&) = delete;

  // The dashboard's feature flag and its on/off switch; either off stops the run in progress.
  void set_enabled(bool enabled);
  void set_paused(bool paused);
  ojson status();
  // Looks for work now (after a scan, say).
  void wake();

 private:
  void loop();
  void look_for_work(std::unique_lock<std::mutex>& lock);
  void ended(const std::filesystem::path& project, const ojson& record);
  ojson status_locked() const;
  void stop_current(std::unique_lock<std::mutex>& lock);

  Hooks hooks_;
  Timing timing_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool woken_ = false;
  bool enabled_ = false;
  bool paused_ = true;
  std::string harness_;
  std::optional<std::filesystem::path> current_;
  std::string current_id_;
  int queued_ = 0;
  std::string last_project_, last_project_path_, last_result_, last_error_, last_finished_at_;
  std::string state_ = "idle";
  std::map<std::filesystem::path, std::chrono::steady_clock::time_point> tried_;
  std::thread thread_;
};

}  // namespace ostrel
