/*
 * Implements the debouncer with one lazily started thread, a deadline guarded by the mutex, and a
 * condition variable. request moves the deadline forward; the loop sleeps until it and runs the
 * work only if the deadline it waited for is still the current one.
 */
#include "watcher/debouncer.h"

#include <exception>

#include "core/log.h"

namespace ostrel {

Debouncer::Debouncer(std::string name, Duration quiet, std::function<void()> work)
    : name_(std::move(name)), work_(std::move(work)), quiet_(quiet) {}

Debouncer::~Debouncer() {
  stop();
}

void Debouncer::set_quiet_period(Duration quiet) {
  std::lock_guard<std::mutex> lock(mutex_);
  quiet_ = quiet;
}

void Debouncer::request() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;
  deadline_ = std::chrono::steady_clock::now() +
              std::chrono::duration_cast<std::chrono::steady_clock::duration>(quiet_);
  // The thread starts on the first request, not in the constructor.
  if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
  wake_.notify_all();
}

void Debouncer::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  deadline_.reset();
  wake_.notify_all();
}

bool Debouncer::pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return deadline_.has_value();
}

void Debouncer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    deadline_.reset();
    wake_.notify_all();
  }
  // The join is skipped when stop runs on the debouncer's own thread, for example from within the
  // work, where joining would fail.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Debouncer::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (!deadline_) {
      wake_.wait(lock);
      continue;
    }
    auto due = *deadline_;
    // Any wakeup before the due time, including a spurious one or a new request, goes back and
    // re-reads the deadline.
    if (wake_.wait_until(lock, due) != std::cv_status::timeout) continue;
    // A request during the wait replaces the deadline, so due no longer matches and the wait
    // starts over.
    if (!deadline_ || *deadline_ != due || stopping_) continue;
    deadline_.reset();
    // The lock is released while the work runs, so request can set a new deadline that the loop
    // waits for next.
    lock.unlock();
    try {
      work_();
    } catch (const std::exception& e) {
      log_error("Error in " + name_ + ": " + e.what());
    } catch (...) {
      log_error("Error in " + name_);
    }
    lock.lock();
  }
}

}  // namespace ostrel
