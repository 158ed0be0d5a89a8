#pragma once
// Runs work once, one quiet period after the last request of a burst. A request while the work runs
// starts a new quiet period, and the work runs again after it. The work runs on the debouncer's own
// thread, outside its lock; an exception from it is logged and ends only that run.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ostrel {

class Debouncer {
 public:
  using Duration = std::chrono::duration<double>;

  Debouncer(std::string name, Duration quiet, std::function<void()> work);
  ~Debouncer();
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  void set_quiet_period(Duration quiet);
  // Restarts the quiet period; callable from any thread (not from a signal handler); returns at
  // once.
  void request();
  // Drops a pending request; work already running is not interrupted.
  void cancel();
  // Cancels, waits for running work to end and ends the thread. Later requests are ignored.
  void stop();
  bool pending() const;

 private:
  void loop();

  std::string name_;
  std::function<void()> work_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  Duration quiet_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ostrel
