#pragma once
// A small HTTP/1.1 server on 127.0.0.1 that plays an outside web service in tests. Each request
// goes to a handler that returns the answer (and may ask for a delay first); every request is
// recorded. One connection per request ("Connection: close").
//
//   FakeHttpServer server([](const FakeRequest& r) {
//     if (r.path == "/api/tags") return FakeResponse::json(200, R"({"models": []})");
//     return FakeResponse{404};
//   });
//   HttpClient client(server.base_url());
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel::test {

struct FakeRequest {
  std::string method;
  std::string path;                            // with the query, as sent
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct FakeResponse {
  FakeResponse(int status = 200, std::string body = "", std::string content_type = "text/plain",
               std::chrono::milliseconds delay = {},
               std::vector<std::pair<std::string, std::string>> headers = {})
      : status(status),
        body(std::move(body)),
        content_type(std::move(content_type)),
        delay(delay),
        headers(std::move(headers)) {}
  int status = 200;
  std::string body;
  std::string content_type = "text/plain";
  std::chrono::milliseconds delay{0};  // waited before anything is sent
  std::vector<std::pair<std::string, std::string>> headers;
  static FakeResponse json(int status, std::string body) {
    return FakeResponse(status, std::move(body), "application/json");
  }
};

class FakeHttpServer {
 public:
  using Handler = std::function<FakeResponse(const FakeRequest&)>;
  explicit FakeHttpServer(Handler handler);
  ~FakeHttpServer();  // stops, cutting short any delay
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<FakeRequest> requests() const;
  std::size_t request_count(const std::string& path) const;

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::vector<FakeRequest> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace ostrel::test
