// The HTTP and WebSocket clients of the black-box tests: the only support file using Beast.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "tests/support/blackbox.h"

namespace ostrel::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {
tcp::endpoint loopback(int port) {
  return {asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)};
}
}  // namespace

HttpResult http_get(int port, const std::string& target, const std::string& host) {
  HttpResult result;
  asio::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code ec;
  stream.socket().connect(loopback(port), ec);
  if (ec) return result;
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, host.empty() ? "127.0.0.1:" + std::to_string(port) : host);
  req.keep_alive(false);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  bool done = false;
  // The read starts from the write's completion handler, so the response is read only after the
  // whole request has gone out. Both handlers run on this thread inside io.run_for below, which is
  // why capturing locals by reference holds.
  http::async_write(stream, req, [&](beast::error_code wec, std::size_t) {
    if (wec) {
      done = true;
      return;
    }
    http::async_read(stream, buffer, res, [&](beast::error_code rec, std::size_t) {
      done = true;
      if (!rec) {
        result.status = res.result_int();
        for (const auto& field : res) {
          std::string name(field.name_string());
          // Header names are lowered so tests can look up "content-type" whatever case the server
          // used. For a repeated header the last value wins in the map.
          for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          result.headers[name] = std::string(field.value());
        }
        result.body = res.body();
      }
    });
  });
  // Returns once the handlers have run out of work or kDefaultWait has passed, whichever comes
  // first.
  io.run_for(kDefaultWait);
  (void)done;
  return result;
}

// One WebSocket session, driven by its own io_context on the caller's thread. reading marks an
// async_read in flight, and read_done and read_ec record its completion. ended is set once the
// session is closed, dropped, refused or fails a read; after that, send and close do nothing.
struct WsClient::Impl {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  beast::flat_buffer buffer;
  bool reading = false;
  bool read_done = false;
  beast::error_code read_ec;
  bool ended = false;

  void start_read() {
    // At most one read is outstanding. A read left running by a timed-out receive is reused by the
    // next call rather than started again.
    if (reading || ended) return;
    reading = true;
    read_done = false;
    ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
      read_done = true;
      read_ec = ec;
    });
  }

  // Runs the loop until `done` holds or `limit` passes.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    // A previous run that ran out of work leaves the context stopped, and run_one_for would then
    // return at once without running anything.
    io.restart();
    while (!done()) {
      auto now = std::chrono::steady_clock::now();
      if (now >= end) return false;
      // A stopped context is restarted and the loop goes on until done holds or the deadline
      // passes.
      if (io.run_one_for(end - now) == 0 && io.stopped()) {
        if (done()) return true;
        io.restart();
      }
    }
    return true;
  }
};

WsClient::WsClient() : impl_(std::make_unique<Impl>()) {}
WsClient::~WsClient() {
  // Without an explicit close, the socket is shut abruptly.
  if (!impl_->ended) drop();
}

bool WsClient::connect(int port, const std::string& origin, int* refused_status,
                       const std::string& target) {
  beast::error_code ec;
  beast::get_lowest_layer(impl_->ws).socket().connect(loopback(port), ec);
  if (ec) return false;
  if (!origin.empty()) {
    impl_->ws.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& req) { req.set(http::field::origin, origin); }));
  }
  // Incoming messages may be up to 64 MiB.
  impl_->ws.read_message_max(64 * 1024 * 1024);
  websocket::response_type res;
  impl_->ws.handshake(res, "127.0.0.1:" + std::to_string(port), target, ec);
  if (ec) {
    // On a refused upgrade the HTTP status of the server's reply, for example 403, is passed back.
    // The client is then marked ended and cannot be reused.
    if (refused_status) *refused_status = res.result_int();
    impl_->ended = true;
    return false;
  }
  impl_->ws.text(true);
  return true;
}

bool WsClient::send(const std::string& text) {
  if (impl_->ended) return false;
  bool done = false;
  beast::error_code result;
  impl_->ws.async_write(asio::buffer(text), [&](beast::error_code ec, std::size_t) {
    done = true;
    result = ec;
  });
  // A write that has not finished within kDefaultWait counts as a failure.
  if (!impl_->run_until([&] { return done; }, kDefaultWait)) return false;
  return !result;
}

std::optional<std::string> WsClient::receive(std::chrono::milliseconds limit) {
  // After the session has ended, a read that already completed can still be collected; otherwise
  // there is nothing to wait for.
  if (impl_->ended && !impl_->read_done) return std::nullopt;
  impl_->start_read();
  // On timeout the read stays pending with reading still set, so the next receive waits on that
  // same read.
  if (!impl_->run_until([this] { return impl_->read_done; }, limit)) return std::nullopt;
  impl_->reading = false;
  impl_->read_done = false;
  if (impl_->read_ec) {
    impl_->ended = true;
    return std::nullopt;
  }
  std::string text = beast::buffers_to_string(impl_->buffer.data());
  // Emptying the buffer keeps the next message from being appended to this one.
  impl_->buffer.consume(impl_->buffer.size());
  return text;
}

std::optional<ojson> WsClient::receive_json(std::chrono::milliseconds limit) {
  auto text = receive(limit);
  if (!text) return std::nullopt;
  return parse_json(*text);
}

std::optional<ojson> WsClient::receive_type(const std::string& type,
                                            std::chrono::milliseconds limit) {
  // Skips messages of other types until one matches. The time left is recomputed each round, so
  // the whole search shares one limit: with a 5s limit and 1s spent on unrelated messages, 4s
  // remain. A failed receive ends the search.
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto message = receive_json(left);
    if (!message) return std::nullopt;
    if (json_string(*message, "type") == type) return message;
  }
}

bool WsClient::closed() const {
  return impl_->ended;
}

void WsClient::close() {
  if (impl_->ended) return;
  bool done = false;
  impl_->ws.async_close(websocket::close_code::normal, [&](beast::error_code) { done = true; });
  // Also lets a pending read complete, waiting up to five seconds in all.
  impl_->run_until([&] { return done && (!impl_->reading || impl_->read_done); }, 5s);
  impl_->ended = true;
}

void WsClient::drop() {
  // Closes the TCP socket without sending a close frame; errors are ignored.
  beast::error_code ignored;
  auto& socket = beast::get_lowest_layer(impl_->ws).socket();
  socket.close(ignored);
  impl_->ended = true;
}

}  // namespace ostrel::test
