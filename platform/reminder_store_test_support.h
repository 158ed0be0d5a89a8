/*
 * Provides an in-memory ReminderStore for tests. A test seeds lists and reminders with add_list
 * and add_reminder, and code under test then reads them through the normal interface. One mutex
 * guards the lists, reminders and failure text, so seeding, saving and reading may happen on
 * different threads. fail_saves makes every save fail with a chosen message, and find lets a test
 * inspect what a save changed.
 */
#pragma once
// A reminder store held in memory, the test double of ReminderStore.
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/reminder_store.h"

namespace ostrel {

class MemoryReminderStore : public ReminderStore {
 public:
  ReminderAccess access() override { return access_; }

  std::vector<ReminderList> reminder_lists() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return lists_;
  }

  // Copies the matches under the lock, then calls done synchronously after releasing it, so the
  // callback may call back into the store.
  void fetch_reminders(const ReminderList& list,
                       std::function<void(std::vector<Reminder>)> done) override {
    std::vector<Reminder> found;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const Reminder& r : reminders_) {
        // Filters only on list_id; reminders come back in the order they were added.
        if (r.list_id == list.id) found.push_back(r);
      }
    }
    done(std::move(found));
  }

  bool save_reminder(const Reminder& reminder, std::string* error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!fail_saves_with_.empty()) {
      if (error) *error = fail_saves_with_;
      return false;
    }
    // Matches on id across all lists, ignoring list_id, and copies only title and completed.
    for (Reminder& r : reminders_) {
      if (r.id == reminder.id) {
        r.title = reminder.title;
        r.completed = reminder.completed;
        return true;
      }
    }
    // error may be null, in which case only the false return reports the failure.
    if (error) *error = "no such reminder: " + reminder.id;
    return false;
  }

  void set_access(ReminderAccess access) { access_ = access; }
  void add_list(ReminderList list) {
    std::lock_guard<std::mutex> lock(mutex_);
    lists_.push_back(std::move(list));
  }
  void add_reminder(Reminder reminder) {
    std::lock_guard<std::mutex> lock(mutex_);
    reminders_.push_back(std::move(reminder));
  }
  // Every later save fails with this reason ("" saves again).
  void fail_saves(std::string reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_saves_with_ = std::move(reason);
  }
  // Returns a copy, so later saves do not change what the caller holds.
  std::optional<Reminder> find(const std::string& id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(reminders_.begin(), reminders_.end(),
                           [&](const Reminder& r) { return r.id == id; });
    if (it == reminders_.end()) return std::nullopt;
    return *it;
  }

 private:
  // Mutable so that the const find can still lock it.
  mutable std::mutex mutex_;
  ReminderAccess access_ = ReminderAccess::full_access;
  std::vector<ReminderList> lists_;
  std::vector<Reminder> reminders_;
  // While this is non-empty, every save fails with it as the message.
  std::string fail_saves_with_;
};

}  // namespace ostrel
