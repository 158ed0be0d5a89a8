#pragma once
// A WebSocket client that keeps one connection to a local server: it connects at start and, after
// a failure or a loss, tries again every few seconds until it is destroyed. It runs on the main
// thread's event loop and calls its handlers there. No Origin is sent: the server takes it for a
// local command-line client.
#include <functional>
#include <memory>
#include <string>

namespace ostrel {

class MessageSocket {
 public:
  struct Handlers {
    std::function<void()> opened;
    std::function<void(const std::string& text)> message;  // one text frame
    std::function<void()> closed;                          // after opened only
  };

  virtual ~MessageSocket() = default;
  virtual void start(Handlers handlers) = 0;
  // Sends one text frame; false when not connected (nothing is queued).
  virtual bool send(const std::string& text) = 0;
  virtual bool connected() const = 0;
};

// `url`: "ws://127.0.0.1:8765/" style.
std::unique_ptr<MessageSocket> make_message_socket(const std::string& url);

}  // namespace ostrel
