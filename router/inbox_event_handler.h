#pragma once
// Turns the inbox folder's file events into one routing pass after a quiet spell.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/file_observer.h"

namespace ostrel {

class InboxEventHandler {
 public:
  using Clock = std::chrono::steady_clock;

  // `on_quiet` runs on the handler's timer thread, `delay` after the last event.
  explicit InboxEventHandler(std::function<void()> on_quiet,
                             Clock::duration delay = std::chrono::seconds(2));
  ~InboxEventHandler();  // a pending run is dropped; a running one is waited for

  void on_event(const FileEvent& event);
  void on_created(const FileEvent& event);
  void on_modified(const FileEvent& event);
  void on_moved(const FileEvent& event);

 private:
  void restart_timer();
  void timer_loop();

  std::function<void()> on_quiet_;
  Clock::duration delay_;
  std::mutex mutex_;  // guards the deadline and the stop flag, never held while routing
  std::condition_variable wake_;
  std::optional<Clock::time_point> deadline_;
  bool stopping_ = false;
  std::thread timer_;
};

}  // namespace ostrel
