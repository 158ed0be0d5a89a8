/*
 * Collapses a burst of inbox file events into one call of the quiet callback. Each event that
 * counts moves one shared deadline to now plus the delay and wakes the timer thread. That thread
 * sleeps until the deadline and runs the callback, with the mutex released, only once the deadline
 * has passed without being moved. For example, with a 2 s delay, events at 0, 1 and 1.5 s give one
 * run at 3.5 s.
 */
#include "router/inbox_event_handler.h"

#include "core/log.h"

namespace ostrel {

InboxEventHandler::InboxEventHandler(std::function<void()> on_quiet, Clock::duration delay)
    : on_quiet_(std::move(on_quiet)), delay_(delay), timer_([this] { timer_loop(); }) {}

InboxEventHandler::~InboxEventHandler() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    deadline_.reset();
  }
  wake_.notify_all();
  timer_.join();
}

void InboxEventHandler::on_event(const FileEvent& event) {
  switch (event.kind) {
    case FileEventKind::created:
      on_created(event);
      break;
    case FileEventKind::modified:
      on_modified(event);
      break;
    case FileEventKind::moved:
      on_moved(event);
      break;
    case FileEventKind::overflow:
      restart_timer();
      break;  // anything may have changed
    // A deletion never schedules a pass on its own.
    case FileEventKind::deleted:
      break;
  }
}

void InboxEventHandler::on_created(const FileEvent& event) {
  if (!event.is_directory) restart_timer();
}

void InboxEventHandler::on_modified(const FileEvent& event) {
  if (!event.is_directory) restart_timer();
}

void InboxEventHandler::on_moved(const FileEvent& event) {
  if (!event.is_directory) restart_timer();
}

void InboxEventHandler::restart_timer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    deadline_ = Clock::now() + delay_;
  }
  wake_.notify_all();
}

// One timer thread for the handler's life: each event pushes the deadline back.
void InboxEventHandler::timer_loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (!deadline_) {
      wake_.wait(lock);
      continue;
    }
    if (Clock::now() < *deadline_) {
      // Copied so that the end of the wait does not refer into deadline_, which restart_timer
      // rewrites while the lock is released during the wait.
      const Clock::time_point until = *deadline_;
      wake_.wait_until(lock, until);
      continue;
    }
    // Cleared before unlocking, so an event during the callback sets a fresh deadline and brings
    // exactly one more run after this one.
    deadline_.reset();
    lock.unlock();
    log_info("Inbox change detected, routing files");
    on_quiet_();
    lock.lock();
  }
}

}  // namespace ostrel
