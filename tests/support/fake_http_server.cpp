#include "tests/support/fake_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

namespace ostrel::test {

namespace {

std::string lower(std::string s) {
  // The cast to unsigned char keeps std::tolower's argument in range for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  // All-whitespace input gives ""; "  a b \r" gives "a b".
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL makes writing to a peer that has closed fail with an error instead of raising
    // SIGPIPE. Zero or a negative count ends the loop with false.
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one request; false when the peer sent nothing usable.
bool read_request(int fd, FakeRequest& request) {
  std::string data;
  char buf[8192];
  std::size_t head_end;
  // Reads until the blank line that ends the head; any bytes after it in `data` already belong to
  // the body.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
  }
  std::string head = data.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  std::size_t sp1 = first.find(' ');
  std::size_t sp2 = first.find(' ', sp1 + 1);
  // The request line needs two spaces: "GET /x HTTP/1.1" gives method "GET" and path "/x";
  // anything else is refused.
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  request.method = first.substr(0, sp1);
  request.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
  // Header parsing starts after the request line, or at the end when the head has only that line.
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      // Names are trimmed and lower-cased so lookups such as "content-length" ignore case. A
      // repeated header keeps its last value, and lines without a colon are skipped.
      request.headers[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
    pos = end + 2;
  }
  // Without Content-Length the length stays 0, so the body is whatever arrived with the head and
  // no more is read.
  std::size_t length = 0;
  if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
    length = std::stoul(it->second);
  }
  // The body starts 4 bytes past head_end, just after "\r\n\r\n".
  request.body = data.substr(head_end + 4);
  while (request.body.size() < length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    request.body.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

std::string reason(int status) {
  // Codes not listed get the generic reason "Status"; the numeric code still goes out as given.
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

FakeHttpServer::FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
  // SOCK_CLOEXEC keeps the socket from passing to programs the tests start.
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then reads back the port actually bound.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("could not listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  // The acceptor starts last, after port_ and the socket are ready.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  // Wakes workers waiting out a response delay, so they answer at once instead of holding up the
  // joins below.
  stop_cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);  // wakes the blocked accept
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The acceptor has been joined, so no worker can be added after this swap.
    workers.swap(workers_);
  }
  for (std::thread& w : workers) w.join();
}

void FakeHttpServer::accept_loop() {
  for (;;) {
    // After the destructor shuts the socket, accept fails, and the stop check below ends the loop.
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    // A failed accept while still running is simply retried.
    if (fd < 0) continue;
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeHttpServer::serve(int fd) {
  // A 5 s receive limit keeps a silent client from blocking this worker, and with it the
  // destructor's join, indefinitely.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  FakeRequest request;
  // A request that cannot be read is neither recorded nor answered.
  if (!read_request(fd, request)) {
    ::close(fd);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The request is recorded before the handler runs, so it counts even while its response is
    // delayed.
    requests_.push_back(request);
  }
  FakeResponse response = handler_(request);
  if (response.delay.count() > 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait ends after the delay, or earlier once stopping_ is set.
    stop_cv_.wait_for(lock, response.delay, [this] { return stopping_; });
  }
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) +
                    "\r\nContent-Type: " + response.content_type +
                    "\r\nContent-Length: " + std::to_string(response.body.size()) +
                    "\r\nConnection: close\r\n";
  // Handler headers are added after the fixed ones; a duplicate name is sent twice rather than
  // replaced.
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  out += "\r\n" + response.body;
  send_all(fd, out);
  ::close(fd);
}

std::vector<FakeRequest> FakeHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A copy is returned, so callers can read it while workers keep recording.
  return requests_;
}

std::size_t FakeHttpServer::request_count(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t n = 0;
  // Each match adds the bool comparison as 1.
  for (const FakeRequest& r : requests_) n += r.path == path;
  return n;
}

}  // namespace ostrel::test
