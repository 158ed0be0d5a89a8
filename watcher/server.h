#pragma once
// The one listener of the watcher: plain HTTP and WebSocket on the same port, loopback only.
// The only part of the watcher that uses the HTTP/WebSocket library; everything it needs from the
// rest of the service comes through ServerDelegate.
#include <cstdint>
#include <functional>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "watcher/dispatcher.h"
#include "watcher/http_static.h"
#include "watcher/request_context.h"

namespace ostrel {

class ServerDelegate {
 public:
  virtual ~ServerDelegate() = default;
  // A plain HTTP request (Host already checked). Runs on the loop.
  virtual HttpReply handle_http(const HttpRequestInfo& request) = 0;
  // The text of the "initial" message for a new connection. Runs on the loop.
  virtual std::string initial_message() = 0;
  // Changes whenever the task history does; read before building a message that carries it.
  virtual std::uint64_t history_version() { return 0; }
  virtual const Dispatcher& dispatcher() = 0;
  // The context handed to handlers of a client's requests.
  virtual RequestContext request_context(const std::string& client) = 0;
  // Runs a handler's follow-ups in order. Runs on the loop.
  virtual void run_follow_ups(std::vector<FollowUp> follow_ups) = 0;
};

class Server {
 public:
  Server(boost::asio::io_context& io, boost::asio::thread_pool& workers, ServerDelegate& delegate);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on 127.0.0.1 and, where the machine has it, ::1. An error text when 127.0.0.1 fails.
  std::optional<std::string> open(int port);
  // Sends one text to every client; a client whose send fails, or that has too much waiting, is
  // dropped. On the loop.
  void broadcast(const std::string& text);
  // The same for a snapshot, which replaces a client's snapshot that is still waiting to go out.
  void broadcast_snapshot(const std::string& text);
  // An "update" for every client: `build(true)` is the full text; `build(false)` leaves out every
  // task_history, for a client that connected with ?task_history=changed and has already been sent
  // the history of `history_version`. Each form is built at most once.
  void broadcast_snapshot(const std::function<std::string(bool with_history)>& build,
                          std::uint64_t history_version);
  std::size_t client_count() const;
  // Stops accepting and closes every connection. On the loop.
  void close();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace ostrel
