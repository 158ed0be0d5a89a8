#pragma once
// What waits to be sent to one client. Replies and pushes go out in order; a snapshot that has not
// started to go out is dropped for a newer one (which goes to the end), so a client that reads
// slowly holds at most one waiting snapshot. Past a byte limit the client is too far behind: the
// push is refused and the caller closes the connection. Not thread-safe (the loop owns it).
#include <cstddef>
#include <deque>
#include <memory>
#include <string>

namespace ostrel {

class SendQueue {
 public:
  enum class Kind { message, snapshot };
  using Text = std::shared_ptr<const std::string>;

  explicit SendQueue(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // Adds a text; false (and nothing added) when the waiting bytes would pass the limit. A text
  // pushed into an empty queue always fits.
  bool push(Text text, Kind kind);
  // The text to write next, now counted as going out; null when none waits or one is going out.
  Text start_next();
  // The text that went out is done.
  void finish();
  void clear();

  bool sending() const { return sending_; }
  std::size_t size() const { return items_.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  struct Item {
    Text text;
    Kind kind;
  };
  std::size_t max_bytes_;
  std::deque<Item> items_;  // the front is going out while sending_
  std::size_t bytes_ = 0;
  bool sending_ = false;
};

}  // namespace ostrel
