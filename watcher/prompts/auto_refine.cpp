/*
 * Runs a background thread that, while enabled and not paused, picks one candidate project at a
 * time and submits an unlisted "/refine auto" prompt job for it through the hooks. The loop looks
 * again every look_every, or sooner when set_enabled, set_paused, wake or a run's end sets woken_.
 * All state sits under one mutex; hooks are called with it released, and status is built under the
 * lock and pushed after. Projects tried within retry_after are skipped, and current_ marks the
 * single run in flight until ended clears it.
 */
#include "watcher/prompts/auto_refine.h"

#include "core/log.h"
#include "core/time_text.h"

namespace ostrel {

namespace {

constexpr const char* kAutoRefineId = "auto-refine";
constexpr const char* kInstruction = "/refine auto";

}  // namespace

AutoRefiner::AutoRefiner(Hooks hooks, Timing timing)
    : hooks_(std::move(hooks)), timing_(timing), thread_([this] { loop(); }) {}

AutoRefiner::~AutoRefiner() {
  stop();
}

void AutoRefiner::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so the loop's wait predicate sees it; join then waits for the loop to
    // leave.
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void AutoRefiner::set_enabled(bool enabled) {
  std::unique_lock lock(mutex_);
  enabled_ = enabled;
  // Disabling cancels the running job; the job's end then resets the state.
  if (!enabled) stop_current(lock);
  ojson s = status_locked();
  // Makes the loop look again at once instead of after look_every.
  woken_ = true;
  lock.unlock();
  wake_.notify_all();
  if (hooks_.push) hooks_.push(s);
}

void AutoRefiner::set_paused(bool paused) {
  std::unique_lock lock(mutex_);
  paused_ = paused;
  if (paused) stop_current(lock);
  ojson s = status_locked();
  woken_ = true;
  lock.unlock();
  wake_.notify_all();
  if (hooks_.push) hooks_.push(s);
}

ojson AutoRefiner::status() {
  std::lock_guard lock(mutex_);
  return status_locked();
}

void AutoRefiner::wake() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

void AutoRefiner::stop_current(std::unique_lock<std::mutex>& lock) {
  // With no run in flight or no cancel hook, there is nothing to cancel.
  if (current_id_.empty() || !hooks_.cancel) return;
  std::string id = current_id_;
  // Unlocked around cancel, so a cancel that ends the run at once can reach ended, which takes the
  // same mutex.
  lock.unlock();
  hooks_.cancel(id);  // the run's end clears it
  lock.lock();
}

void AutoRefiner::loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    look_for_work(lock);
    // Waits up to look_every; woken_ cuts the wait short and is cleared after, whichever happened.
    wake_.wait_for(lock, timing_.look_every, [&] { return stopping_ || woken_; });
    woken_ = false;
  }
}

void AutoRefiner::look_for_work(std::unique_lock<std::mutex>& lock) {
  if (!enabled_ || paused_ || current_ || stopping_) return;
  lock.unlock();
  std::vector<std::filesystem::path> found =
      hooks_.candidates ? hooks_.candidates() : decltype(found){};
  auto [agent, limit] = hooks_.agent
                            ? hooks_.agent()
                            : std::pair{std::string("claude"), std::chrono::milliseconds(600000)};
  lock.lock();
  // Checked again because the hooks ran unlocked and another call may have changed the state
  // meanwhile.
  if (!enabled_ || paused_ || current_ || stopping_) return;
  const auto now = std::chrono::steady_clock::now();
  std::vector<std::filesystem::path> due;
  for (const auto& p : found) {
    auto t = tried_.find(p);
    // A project is due if it was never tried, or tried at least retry_after ago; with a one-hour
    // retry_after, a project tried 30 minutes ago is skipped.
    if (t == tried_.end() || now - t->second >= timing_.retry_after) due.push_back(p);
  }
  const int queued_before = queued_;
  // Counts every due project, including the one about to start; ended decrements it.
  queued_ = static_cast<int>(due.size());
  if (due.empty()) {
    // When nothing is due, status is pushed only if the count changed, so idle passes stay silent.
    if (queued_ != queued_before) {
      ojson s = status_locked();
      lock.unlock();
      if (hooks_.push) hooks_.push(s);
      lock.lock();
    }
    return;
  }
  const std::filesystem::path project = due.front();
  // Stamped at submission, so a failing project waits retry_after before it is tried again.
  tried_[project] = now;
  current_ = project;
  state_ = "running";
  harness_ = agent;
  PromptJob job;
  job.broadcast_guid = kAutoRefineId;
  job.project_path = project;
  job.prompt_text = kInstruction;
  job.agent = agent;
  job.time_limit = limit;
  job.listed = false;
  job.on_end = [this, project](const ojson& record) { ended(project, record); };
  ojson s = status_locked();
  lock.unlock();
  log_info("Auto-refine: " + project.string());
  if (hooks_.push) hooks_.push(s);
  std::string id = hooks_.submit ? hooks_.submit(std::move(job)) : "";
  lock.lock();
  // The id is kept only if this run is still current; if it already ended during submit, ended has
  // cleared current_.
  if (current_ == project && state_ == "running") current_id_ = id;
}

void AutoRefiner::ended(const std::filesystem::path& project, const ojson& record) {
  ojson s;
  {
    std::lock_guard lock(mutex_);
    const bool ok = json_string(record, "status") == "completed";
    last_project_ = project.filename().string();
    last_project_path_ = project.string();
    last_result_ = ok ? "ok" : "error";
    last_error_ = ok ? "" : json_string(record, "error");
    last_finished_at_ = utc_now_text();
    // A cancelled run returns to idle rather than error.
    state_ = ok || last_error_ == "Cancelled" ? "idle" : "error";
    current_.reset();
    current_id_.clear();
    if (queued_ > 0) --queued_;
    woken_ = true;
    s = status_locked();
  }
  if (!json_string(record, "error").empty()) {
    log_warning("Auto-refine failed in " + project.string() + ": " + json_string(record, "error"));
  }
  if (hooks_.push) hooks_.push(s);
  wake_.notify_all();
}

ojson AutoRefiner::status_locked() const {
  ojson s = ojson::object();
  s["enabled"] = enabled_;
  s["paused"] = paused_;
  s["state"] = state_;
  s["harness"] = harness_;
  s["current_project"] = current_ ? current_->filename().string() : "";
  s["current_project_path"] = current_ ? current_->string() : "";
  s["queued"] = queued_;
  s["last_project"] = last_project_;
  s["last_project_path"] = last_project_path_;
  s["last_result"] = last_result_;
  s["last_error"] = last_error_;
  s["last_finished_at"] = last_finished_at_;
  return s;
}

}  // namespace ostrel
