/*
 * Serves plain HTTP and WebSocket on one loopback port with Boost.Asio coroutines. Each accepted
 * socket runs serve, which reads HTTP requests, checks Host, and either passes them to the
 * delegate or, for an upgrade with an allowed Origin, moves the socket into a Connection run by
 * serve_websocket. Incoming messages go through the delegate's dispatcher, on the worker pool when
 * the handler blocks. Replies and broadcasts enter the connection's SendQueue, and write_next
 * keeps at most one async_write in flight. clients lists the connections broadcasts reach; forget
 * removes one, shut closes it, and both run when a write fails or the outbox overflows.
 */
#include "watcher/server.h"

#include <cctype>
#include <chrono>
#include <exception>
#include <list>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "core/log.h"
#include "core/origins.h"
#include "watcher/send_queue.h"

namespace ostrel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

namespace {

// Pasted screenshots arrive base64-encoded inside one message.
constexpr std::size_t kMaxMessageBytes = 32 * 1024 * 1024;
// Limits each HTTP request read and each response write; a WebSocket connection drops it and uses
// the stream's own timeouts instead.
constexpr auto kHttpReadLimit = std::chrono::seconds(30);
// What may wait for one client before it counts as gone: a few of the largest replies. Snapshots
// do not pile up (one waits at most), so only a client that sends and never reads gets here.
constexpr std::size_t kMaxQueuedBytes = 64 * 1024 * 1024;
// Completions come back as (error, value) tuples instead of exceptions, so every await below
// checks ec itself.
constexpr auto tuple_awaitable = asio::as_tuple(use_awaitable);

// Shared by its serve_websocket routine, pending write handlers and the clients list; once closed
// is set by shut, send and write_next do nothing.
struct Connection {
  explicit Connection(tcp::socket socket) : ws(std::move(socket)) {}
  websocket::stream<beast::tcp_stream> ws;
  std::string address;
  SendQueue outbox{kMaxQueuedBytes};
  bool closed = false;
  // Asked for task_history only when it changed since the last snapshot it was sent.
  bool history_when_changed = false;
  // Together with last_snapshot_full, lets broadcast_snapshot decide whether this client may get
  // the form without task_history.
  std::uint64_t history_sent = 0;     // the history version of the last full snapshot queued
  bool last_snapshot_full = false;
};

// Whether the WebSocket address asks for task_history only when it changed.
bool asks_history_when_changed(std::string_view target) {
  // Only the query part counts and only the exact pair, e.g. "/ws?a=1&task_history=changed" gives
  // true while "task_history=changedx" or "task_history=all" gives false.
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return false;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    if (query.substr(0, amp) == "task_history=changed") return true;
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return false;
}

// Gives "unknown" when the peer endpoint cannot be read; IPv6 hosts are bracketed, e.g.
// "[::1]:54321", so the port stays distinct.
std::string address_of(const tcp::socket& socket) {
  beast::error_code ec;
  auto ep = socket.remote_endpoint(ec);
  if (ec) return "unknown";
  std::string host = ep.address().to_string();
  if (ep.address().is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Connection may list several tokens, e.g. "keep-alive, Upgrade", so it is searched
// case-insensitively while Upgrade must be exactly "websocket" in any case.
bool wants_upgrade(const http::request<http::string_body>& req) {
  return lower(req[http::field::connection]).find("upgrade") != std::string::npos &&
         lower(req[http::field::upgrade]) == "websocket";
}

// The peer went away: not worth a log line.
bool is_closed_error(const beast::error_code& ec) {
  // Also covers ends caused here: shut closing the socket gives operation_aborted or similar, and
  // a stream timeout counts as the peer gone.
  return ec == websocket::error::closed || ec == asio::error::broken_pipe ||
         ec == asio::error::connection_reset || ec == asio::error::eof ||
         ec == asio::error::operation_aborted || ec == asio::error::not_connected ||
         ec == beast::error::timeout;
}

// Completion handler for spawned coroutines: an exception that escaped one is logged instead of
// reaching the loop.
void log_escaped(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    log_error(std::string("Connection error: ") + ex.what());
  } catch (...) {
    log_error("Connection error");
  }
}

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& io, asio::thread_pool& workers, ServerDelegate& delegate)
      : io(io), workers(workers), delegate(delegate) {}

  asio::io_context& io;
  asio::thread_pool& workers;
  ServerDelegate& delegate;
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::list<std::shared_ptr<Connection>> clients;
  int port = 0;
  bool closing = false;

  // Each setup step runs only while no error occurred; the accept loop is spawned and the acceptor
  // kept only on success, so a failed address leaves nothing behind.
  beast::error_code listen(const tcp::endpoint& endpoint, bool v6_only) {
    auto acceptor = std::make_unique<tcp::acceptor>(io);
    beast::error_code ec;
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec && v6_only) acceptor->set_option(asio::ip::v6_only(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return ec;
    asio::co_spawn(io, accept_loop(acceptor.get()), log_escaped);
    acceptors.push_back(std::move(acceptor));
    return {};
  }

  // Holding self keeps Impl alive while the loop waits, even after the Server is destroyed; other
  // accept errors skip that socket and keep accepting.
  awaitable<void> accept_loop(tcp::acceptor* acceptor) {
    auto self = shared_from_this();
    while (!closing) {
      auto [ec, socket] = co_await acceptor->async_accept(tuple_awaitable);
      if (closing || ec == asio::error::operation_aborted) co_return;
      if (ec) continue;
      asio::co_spawn(io, serve(std::move(socket)), log_escaped);
    }
  }

  awaitable<void> serve(tcp::socket socket) {
    auto self = shared_from_this();
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      stream.expires_after(kHttpReadLimit);
      auto [ec, n] = co_await http::async_read(stream, buffer, req, tuple_awaitable);
      if (ec) break;
      std::string host(req[http::field::host]);
      // Host is checked before anything else, so an upgrade request with a wrong Host is refused
      // too.
      if (!is_allowed_host(host, port)) {
        co_await respond(stream, req, text_reply(403, "Forbidden"));
        break;
      }
      if (wants_upgrade(req)) {
        std::string origin(req[http::field::origin]);
        if (!is_allowed_websocket_origin(origin, port)) {
          co_await respond(stream, req, text_reply(403, "Forbidden"));
          break;
        }
        // The per-request read limit must not apply to a long-lived WebSocket; the socket then
        // moves out of stream, so the shutdown below is skipped.
        stream.expires_never();
        auto conn = std::make_shared<Connection>(stream.release_socket());
        co_await serve_websocket(conn, std::move(req));
        co_return;
      }
      HttpRequestInfo info{std::string(req.method_string()), std::string(req.target()), host};
      HttpReply reply = delegate.handle_http(info);
      // A status of 0 from the delegate means close the connection without a reply.
      if (reply.status == 0) break;
      // Stops when the write failed or the client did not ask to keep the connection open.
      if (!co_await respond(stream, req, reply) || !req.keep_alive()) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.close();
  }

  static HttpReply text_reply(int status, const char* body) {
    HttpReply r;
    r.status = status;
    r.content_type = "text/plain";
    r.body = body;
    return r;
  }

  awaitable<bool> respond(beast::tcp_stream& stream, const http::request<http::string_body>& req,
                          const HttpReply& reply) {
    http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
    res.reason(reason_phrase(reply.status));
    if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
    for (const auto& [name, value] : reply.headers) res.set(name, value);
    res.keep_alive(req.keep_alive());
    res.body() = reply.body;
    res.prepare_payload();
    // HEAD gets the headers of the full reply: prepare_payload already set Content-Length from the
    // body before it is cleared.
    if (req.method() == http::verb::head) res.body().clear();
    stream.expires_after(kHttpReadLimit);
    auto [ec, n] = co_await http::async_write(stream, res, tuple_awaitable);
    co_return !ec;
  }

  awaitable<void> serve_websocket(std::shared_ptr<Connection> conn,
                                  http::request<http::string_body> req) {
    auto& ws = conn->ws;
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws.read_message_max(kMaxMessageBytes);
    // Compression is offered to clients that ask; replies too small to gain go as they are.
    websocket::permessage_deflate deflate;
    deflate.server_enable = true;
    // Messages under 1024 bytes are sent uncompressed even to clients that negotiated deflate.
    deflate.msg_size_threshold = 1024;
    deflate.compLevel = 3;  // most of the gain on JSON for a fraction of the time of higher levels
    ws.set_option(deflate);
    // Read from the upgrade request's target before accepting, since req is not used afterwards.
    conn->history_when_changed = asks_history_when_changed(req.target());
    auto [accept_ec] = co_await ws.async_accept(req, tuple_awaitable);
    if (accept_ec) co_return;
    ws.text(true);
    conn->address = address_of(beast::get_lowest_layer(ws).socket());

    // Added only after the handshake succeeded, so broadcasts never reach a half-open connection.
    clients.push_back(conn);
    log_info("Client connected: " + conn->address);
    std::optional<std::string> failure;
    try {
      // The version is read before the initial message is built, as the delegate asks, and the
      // initial message counts as a full snapshot.
      conn->history_sent = delegate.history_version();
      conn->last_snapshot_full = true;
      send(conn, std::make_shared<const std::string>(delegate.initial_message()));
    } catch (const std::exception& e) {
      failure = std::string("building the initial message: ") + e.what();
    }

    beast::flat_buffer buffer;
    while (!failure && !conn->closed) {
      auto [ec, n] = co_await ws.async_read(buffer, tuple_awaitable);
      if (ec) {
        if (!is_closed_error(ec))
          log_error("Error reading from client " + conn->address + ": " + ec.message());
        break;
      }
      // The buffer is emptied after copying so the next read starts with only the next message.
      std::string text = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      // A non-empty result ends the loop and closes the connection with an error.
      failure = co_await handle_message(conn, text);
    }

    // Removed before closing so no broadcast is queued to a connection that is ending.
    forget(conn);
    log_info("Client disconnected: " + conn->address);
    // A close frame goes out only for a handling failure not already handled by shut; the reason
    // is cut to 120 bytes to stay within the WebSocket close-frame limit.
    if (failure && !conn->closed) {
      log_error("Error handling message from " + conn->address + ": " + *failure);
      conn->closed = true;
      std::string reason = failure->substr(0, 120);
      co_await ws.async_close(
          websocket::close_reason(websocket::close_code::internal_error, reason), tuple_awaitable);
    }
    shut(conn);
  }

  // Handles one message; the error text when an error escaped its handling.
  awaitable<std::optional<std::string>> handle_message(std::shared_ptr<Connection> conn,
                                                       const std::string& text) {
    // A text the dispatcher cannot prepare is ignored: no reply and the connection stays open.
    auto call = delegate.dispatcher().prepare(text);
    if (!call) co_return std::nullopt;
    RequestContext ctx = delegate.request_context(conn->address);
    Dispatcher::Outcome outcome;
    // Blocking handlers run on the worker pool; the lambda refers to call and ctx, which live in
    // this coroutine, and this coroutine waits for it to finish.
    if (call->entry->blocking) {
      outcome = co_await asio::co_spawn(
          workers,
          [&]() -> awaitable<Dispatcher::Outcome> { co_return Dispatcher::invoke(*call, ctx); },
          use_awaitable);
    } else {
      outcome = Dispatcher::invoke(*call, ctx);
    }
    // An error from the handler becomes the failure text, so serve_websocket closes this client.
    if (outcome.error) co_return call->type + ": " + *outcome.error;
    // The reply is queued before follow-ups run, so it goes out ahead of anything they broadcast.
    if (outcome.result.reply)
      send(conn, std::make_shared<const std::string>(dump_message(*outcome.result.reply)));
    try {
      delegate.run_follow_ups(std::move(outcome.result.follow_ups));
    } catch (const std::exception& e) {
      co_return call->type + " follow-up: " + e.what();
    }
    co_return std::nullopt;
  }

  void send(const std::shared_ptr<Connection>& conn, std::shared_ptr<const std::string> text,
            SendQueue::Kind kind = SendQueue::Kind::message) {
    if (conn->closed) return;
    // A refused push means the client is too far behind; it is dropped rather than left to grow
    // without bound.
    if (!conn->outbox.push(std::move(text), kind)) {
      log_error("Closing client " + conn->address + ": more than " +
                std::to_string(kMaxQueuedBytes / (1024 * 1024)) + " MiB waiting to be sent");
      forget(conn);
      shut(conn);
      return;
    }
    write_next(conn);
  }

  // start_next returns null while a write is in flight, so each completion chains to the next text
  // and at most one async_write is pending per connection.
  void write_next(std::shared_ptr<Connection> conn) {
    if (conn->closed) return;
    auto text = conn->outbox.start_next();
    if (!text) return;
    conn->ws.async_write(asio::buffer(*text), [self = shared_from_this(), conn, text](
                                                  beast::error_code ec, std::size_t) {
      // After shut the outbox is already cleared, so finish must not pop another text.
      if (conn->closed) return;
      conn->outbox.finish();
      if (ec) {
        if (!is_closed_error(ec)) log_error("Error sending to client: " + ec.message());
        self->forget(conn);
        self->shut(conn);
        return;
      }
      self->write_next(conn);
    });
  }

  void forget(const std::shared_ptr<Connection>& conn) { clients.remove(conn); }

  // Closes the socket; a pending read ends and the connection's routine finishes.
  void shut(const std::shared_ptr<Connection>& conn) {
    // closed is set first so the write handler and send ignore the connection from now on; closing
    // the socket ends any pending read.
    conn->closed = true;
    conn->outbox.clear();
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(conn->ws).socket();
    if (socket.is_open()) {
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
    }
  }

  void broadcast(const std::string& text, SendQueue::Kind kind) {
    auto shared = std::make_shared<const std::string>(text);
    // A copy, because send may forget a client and so change clients while the loop runs.
    auto copy = clients;
    for (auto& conn : copy) send(conn, shared, kind);
  }

  // Builds each of the two forms lazily, at most once per broadcast, and shares the text among
  // clients.
  void broadcast_snapshot(const std::function<std::string(bool)>& build, std::uint64_t version) {
    std::shared_ptr<const std::string> full, lean;
    auto copy = clients;
    for (auto& conn : copy) {
      // A full snapshot still waiting would be replaced by this one: it must carry the history too.
      const bool with_history = !conn->history_when_changed || conn->history_sent != version ||
                                (conn->last_snapshot_full && conn->outbox.size() > 0);
      std::shared_ptr<const std::string>& text = with_history ? full : lean;
      if (!text) text = std::make_shared<const std::string>(build(with_history));
      // Only a full snapshot records the version, so a client skipped by the lean form still gets
      // history when the version changes.
      if (with_history) conn->history_sent = version;
      conn->last_snapshot_full = with_history;
      send(conn, text, SendQueue::Kind::snapshot);
    }
  }

  void close() {
    closing = true;
    beast::error_code ignored;
    for (auto& acceptor : acceptors) acceptor->close(ignored);
    // clients is emptied before shutting, so nothing iterates it while connections close.
    auto copy = clients;
    clients.clear();
    for (auto& conn : copy) shut(conn);
  }
};

Server::Server(asio::io_context& io, asio::thread_pool& workers, ServerDelegate& delegate)
    : impl_(std::make_shared<Impl>(io, workers, delegate)) {}

// Closing here ends every routine; Impl itself lives on until the coroutines and write handlers
// holding it are gone.
Server::~Server() {
  impl_->close();
}

std::optional<std::string> Server::open(int port) {
  // A larger number would wrap around to another port.
  if (port < 1 || port > 65535)
    return "port " + std::to_string(port) + " is not between 1 and 65535";
  impl_->port = port;
  // After the range check the value fits unsigned short without wrapping.
  auto port_number = static_cast<unsigned short>(port);
  if (auto ec = impl_->listen({asio::ip::address_v4::loopback(), port_number}, false)) {
    if (ec == asio::error::address_in_use) {
      return "Port " + std::to_string(port) +
             " is in use by another program; set websocket_port or use --port";
    }
    return "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message();
  }
  // ::1 where the machine has it; its absence is not an error.
  impl_->listen({asio::ip::address_v6::loopback(), port_number}, true);
  return std::nullopt;
}

void Server::broadcast(const std::string& text) {
  impl_->broadcast(text, SendQueue::Kind::message);
}

void Server::broadcast_snapshot(const std::string& text) {
  impl_->broadcast(text, SendQueue::Kind::snapshot);
}

void Server::broadcast_snapshot(const std::function<std::string(bool)>& build,
                                std::uint64_t history_version) {
  impl_->broadcast_snapshot(build, history_version);
}

std::size_t Server::client_count() const {
  // Connections whose handshake succeeded and that have not been forgotten.
  return impl_->clients.size();
}

void Server::close() {
  impl_->close();
}

}  // namespace ostrel
