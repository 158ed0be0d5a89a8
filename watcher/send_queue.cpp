#include "watcher/send_queue.h"

namespace ostrel {

bool SendQueue::push(Text text, Kind kind) {
  if (kind == Kind::snapshot) {
    // Only one waiting snapshot: an older one that has not started is superseded.
    auto first_waiting = items_.begin() + (sending_ ? 1 : 0);
    for (auto it = first_waiting; it != items_.end(); ++it) {
      if (it->kind != Kind::snapshot) continue;
      bytes_ -= it->text->size();
      items_.erase(it);
      break;
    }
  }
  // One text alone always fits: a big reply to a client that keeps up is no backlog.
  if (!items_.empty() && bytes_ + text->size() > max_bytes_) return false;
  bytes_ += text->size();
  items_.push_back({std::move(text), kind});
  return true;
}

SendQueue::Text SendQueue::start_next() {
  if (sending_ || items_.empty()) return nullptr;
  sending_ = true;
  return items_.front().text;
}

void SendQueue::finish() {
  if (!sending_ || items_.empty()) return;
  bytes_ -= items_.front().text->size();
  items_.pop_front();
  sending_ = false;
}

void SendQueue::clear() {
  items_.clear();
  bytes_ = 0;
  sending_ = false;
}

}  // namespace ostrel
