#pragma once
// A small blocking HTTP client on libcurl, for the local model server and the web services the
// programs talk to.
//
//   HttpClient ollama("http://localhost:11434");
//   HttpRequest request{.method = "POST", .target = "/api/generate", .body = body};
//   request.headers.push_back({"Content-Type", "application/json"});
//   HttpResponse reply = ollama.send(request);
//   if (reply.failure == HttpFailure::none && reply.status == 200) use(reply.body);
//
// TLS peers and host names are always verified. Proxies come from the environment as curl reads
// them (http_proxy, https_proxy, ALL_PROXY, NO_PROXY), except that loopback addresses are never
// sent through a proxy. Only http and https are spoken, redirects included. Each request uses
// its own connection, so one client may be used from several threads.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel {

enum class HttpFailure {
  none,       // an HTTP answer came (whatever its status)
  connect,    // no connection: refused, unreachable, name not found, connect time-out
  timeout,    // connected, but the whole exchange took longer than allowed
  too_large,  // the body was longer than allowed
  other,      // anything else (TLS, protocol, a file that could not be written)
};

struct HttpRequest {
  std::string method = "GET";
  // A path ("/api/tags") joined to the client's base URL, or an absolute http(s) URL.
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds timeout{30'000};  // the whole exchange, connect included
  std::size_t max_body = 16u << 20;
  bool follow_redirects = false;
  // When set, the body is written to this file (created or truncated) instead of `body`.
  std::filesystem::path body_file;
};

struct HttpResponse {
  HttpFailure failure = HttpFailure::none;
  std::string error;  // what went wrong, for the log (empty when failure is none)
  int status = 0;     // 0 without an HTTP answer
  std::string reason;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  bool ok() const { return failure == HttpFailure::none && status >= 200 && status < 300; }
};

// The phrase for a status code ("Not Found"), for replies whose status line carries none.
std::string http_reason_phrase(int status);

// When a request is tried again: after a 429 or a 5xx answer, waiting what the server's
// Retry-After asks for, else a doubling delay with a little jitter. A service that cannot be
// reached at all is not tried again: that would only hold the caller up.
struct RetryPolicy {
  int attempts = 3;  // tries in all, the first included
  std::chrono::milliseconds first_delay{1'000};
  // A longer wait (from Retry-After or the doubling) is not waited for: the last answer stands.
  std::chrono::milliseconds max_delay{30'000};
  // Tests replace the wait; it runs on the calling thread.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Told before each wait, for the log.
  std::function<void(const HttpResponse& answer, std::chrono::milliseconds delay)> on_retry;
};

// True for an answer worth trying again: 429 or 5xx.
bool is_retryable(const HttpResponse& response);
// The wait a Retry-After header asks for (seconds, or an HTTP date), or nullopt.
std::optional<std::chrono::milliseconds> retry_after(const HttpResponse& response);

class HttpClient {
 public:
  // `base_url` is put in front of every relative target; a trailing "/" is dropped.
  explicit HttpClient(std::string base_url = "");

  HttpResponse send(const HttpRequest& request) const;
  // send(), tried again as `policy` says; the last answer is returned.
  HttpResponse send_with_retry(const HttpRequest& request, const RetryPolicy& policy) const;
  HttpResponse get(const std::string& target,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(30'000)) const;

  const std::string& base_url() const { return base_url_; }
  // The absolute URL a target resolves to.
  std::string url_for(const std::string& target) const;

 private:
  std::string base_url_;
};

}  // namespace ostrel
