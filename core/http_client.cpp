/*
 * Implements HttpClient and its retry helpers on libcurl, reached only through a process-wide
 * CurlApi of function pointers bound at run time. send builds one easy handle per request, sets
 * its options, and lets on_body and on_header fill the HttpResponse through a Transfer record on
 * send's stack. After the transfer, the callbacks' flags and curl's result code are folded into
 * one HttpFailure and an error text. send_with_retry repeats send while is_retryable allows,
 * waiting as retry_after asks or by a jittered doubling.
 */
#include "core/http_client.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

namespace ostrel {

namespace {

// libcurl is loaded with the first request, not with the program: it brings two dozen libraries
// that most runs of the router and the watcher never use, and loading them was most of their
// start-up time.
struct CurlApi {
  // Each pointer has the type of the libcurl function it binds, so calls through it are
  // type-checked; they are used only when error is empty.
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_getdate) getdate = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  std::string error;  // why it could not be loaded; empty when loaded
};

#if defined(__APPLE__)
constexpr const char* kCurlLibrary = "libcurl.4.dylib";
#else
constexpr const char* kCurlLibrary = "libcurl.so.4";
#endif

template <typename F>
bool bind_symbol(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(library, name));
  return out != nullptr;
}

CurlApi load_curl() {
  CurlApi api;
  // RTLD_NOW resolves every symbol at once, so a broken library fails here rather than
  // mid-request; RTLD_LOCAL keeps its symbols out of the global scope.
  void* library = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = ::dlerror();
    api.error = std::string("HTTP is unavailable: ") + (why ? why : kCurlLibrary);
    return api;
  }
  const bool all = bind_symbol(library, "curl_global_init", api.global_init) &&
                   bind_symbol(library, "curl_easy_init", api.easy_init) &&
                   bind_symbol(library, "curl_easy_cleanup", api.easy_cleanup) &&
                   bind_symbol(library, "curl_easy_setopt", api.easy_setopt) &&
                   bind_symbol(library, "curl_easy_perform", api.easy_perform) &&
                   bind_symbol(library, "curl_easy_getinfo", api.easy_getinfo) &&
                   bind_symbol(library, "curl_easy_strerror", api.easy_strerror) &&
                   bind_symbol(library, "curl_getdate", api.getdate) &&
                   bind_symbol(library, "curl_slist_append", api.slist_append) &&
                   bind_symbol(library, "curl_slist_free_all", api.slist_free_all);
  if (!all) {
    api.error = std::string("HTTP is unavailable: ") + kCurlLibrary + " lacks a function";
    return api;
  }
  // Runs once, before any easy handle exists, because it sits inside the one-time initialisation
  // of the static in curl().
  api.global_init(CURL_GLOBAL_DEFAULT);
  return api;  // kept loaded for the life of the program
}

const CurlApi& curl() {
  // Initialised once even if several threads make their first request together; a failed load is
  // kept too, so later requests fail with the same error without another dlopen.
  static const CurlApi api = load_curl();
  return api;
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string trim(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  std::size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// The environment's no-proxy list with the loopback names added: a local server must never be
// reached through a proxy, whatever the environment says.
std::string no_proxy_list() {
  const char* env = std::getenv("no_proxy");
  if (!env || !*env) env = std::getenv("NO_PROXY");
  std::string list = env ? env : "";
  // A lone "*" already exempts every host, so it is returned without additions.
  if (trim(list) == "*") return "*";
  if (!list.empty()) list += ",";
  return list + "localhost,127.0.0.1,::1";
}

// Per-request state shared by both callbacks through curl's user pointers; it lives on send's
// stack and must outlive easy_perform.
struct Transfer {
  const HttpRequest* request;
  HttpResponse* response;
  std::FILE* file = nullptr;
  std::size_t received = 0;
  bool too_large = false;
  bool write_failed = false;
};

// Returning fewer bytes than given makes curl abort with a write error, and the flags tell send
// the cause. Example: with max_body 1000 and a 5000-byte body, the chunk that takes received past
// 1000 is refused; a body of exactly 1000 bytes passes, since the test is strict.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t->received += n;
  if (t->received > t->request->max_body) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  if (t->file) {
    if (std::fwrite(data, 1, n, t->file) != n) {
      t->write_failed = true;
      return 0;
    }
  } else {
    t->response->body.append(data, n);
  }
  return n;
}

// Called for each header line of every response curl reads, including ones before a followed
// redirect.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string line = trim(std::string(data, n));
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (after a redirect or a 100 Continue): start the headers over.
    t->response->headers.clear();
    // The reason starts after the second space: "HTTP/1.1 404 Not Found" gives "Not Found", while
    // "HTTP/2 200" has no second space and gives "", which send then fills from
    // http_reason_phrase.
    std::size_t code_end = line.find(' ', line.find(' ') + 1);
    t->response->reason = code_end == std::string::npos ? "" : trim(line.substr(code_end + 1));
    return n;
  }
  // Lines without a colon, such as the closing blank line, are dropped; only the first colon
  // splits, so values may contain colons.
  std::size_t colon = line.find(':');
  if (colon != std::string::npos) {
    t->response->headers.emplace_back(lower_ascii(trim(line.substr(0, colon))),
                                      trim(line.substr(colon + 1)));
  }
  return n;
}

HttpFailure failure_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpFailure::connect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailure::timeout;
    case CURLE_FILESIZE_EXCEEDED:
      return HttpFailure::too_large;
    default:
      return HttpFailure::other;
  }
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl().easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl().slist_free_all(l); }
};

}  // namespace

std::string http_reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

HttpClient::HttpClient(std::string base_url) : base_url_(std::move(base_url)) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

std::string HttpClient::url_for(const std::string& target) const {
  std::string lower = lower_ascii(target.substr(0, 8));
  if (lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0) return target;
  if (target.empty() || target[0] == '/') return base_url_ + target;
  return base_url_ + "/" + target;
}

HttpResponse HttpClient::get(const std::string& target, std::chrono::milliseconds timeout) const {
  HttpRequest request;
  request.target = target;
  request.timeout = timeout;
  return send(request);
}

HttpResponse HttpClient::send(const HttpRequest& request) const {
  HttpResponse response;
  const CurlApi& api = curl();
  if (!api.error.empty()) {
    response.failure = HttpFailure::other;
    response.error = api.error;
    return response;
  }
  std::unique_ptr<CURL, CurlDeleter> handle(api.easy_init());
  if (!handle) {
    response.failure = HttpFailure::other;
    response.error = "could not start an HTTP request";
    return response;
  }
  CURL* c = handle.get();
  const std::string url = url_for(request.target);
  const bool https = lower_ascii(url.substr(0, 8)) == "https://";
  const std::string no_proxy = no_proxy_list();
  Transfer transfer{&request, &response};

  api.easy_setopt(c, CURLOPT_URL, url.c_str());
  api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect may not step down from https to plain http.
  api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  api.easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // time-outs without SIGALRM: safe in threads
  api.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  api.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  api.easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());
  // Passed as long because curl reads these options as long through varargs, and a value of
  // another width would be misread.
  api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connect_timeout.count()));
  api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // curl enforces the limit as well and reports CURLE_FILESIZE_EXCEEDED, which is checked below
  // alongside on_body's flag.
  api.easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  api.easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // whatever curl can decode
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  api.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  api.easy_setopt(c, CURLOPT_HEADERDATA, &transfer);

  if (request.method == "GET") {
    api.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    api.easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    api.easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // POST, PUT and PATCH always carry a body, zero-length if empty. The explicit size keeps NUL
  // bytes; curl keeps the pointer, so request.body must not change until easy_perform returns.
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
      request.method == "PATCH") {
    api.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    api.easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  }

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    // For a non-empty list slist_append returns the same head, so the pointer is released first to
    // stop reset from freeing the list it is about to hold. On a null return the header is left
    // out and the list is kept.
    curl_slist* grown = api.slist_append(headers.get(), line.c_str());
    if (grown) {
      (void)headers.release();
      headers.reset(grown);
    }
  }
  // curl would otherwise wait a second for a "100 Continue" before sending a larger body.
  curl_slist* grown = api.slist_append(headers.get(), "Expect:");
  if (grown) {
    (void)headers.release();
    headers.reset(grown);
  }
  api.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  if (!request.body_file.empty()) {
    // Opened after all the early returns, so a failed setup leaves no file; a missing parent
    // folder makes fopen fail.
    transfer.file = std::fopen(request.body_file.c_str(), "wb");
    if (!transfer.file) {
      response.failure = HttpFailure::other;
      response.error = "could not write " + request.body_file.string();
      return response;
    }
  }

  // Zeroed so that an empty buffer afterwards means curl gave no detail, and easy_strerror's text
  // is used instead.
  char error_text[CURL_ERROR_SIZE] = {0};
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  CURLcode code = api.easy_perform(c);
  // A failed fclose, as when buffered data cannot be flushed, also counts as a write failure.
  if (transfer.file && std::fclose(transfer.file) != 0) transfer.write_failed = true;

  long status = 0;
  api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  if (response.reason.empty()) response.reason = http_reason_phrase(response.status);

  // The callbacks' flags are tested before code because an abort from on_body ends in a plain
  // write error, which failure_of would call other.
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    response.failure = HttpFailure::too_large;
    response.error = "the answer is larger than " + std::to_string(request.max_body) + " bytes";
  } else if (transfer.write_failed) {
    response.failure = HttpFailure::other;
    response.error = "could not write " + request.body_file.string();
  } else if (code != CURLE_OK) {
    response.failure = failure_of(code);
    response.error = error_text[0] ? error_text : api.easy_strerror(code);
  }
  // A failure never returns a partial body, though status and headers are kept.
  if (response.failure != HttpFailure::none) response.body.clear();
  return response;
}

bool is_retryable(const HttpResponse& response) {
  // Transport failures are never retried; a 404, or any status outside 429 and 500 to 599, is
  // returned at once.
  if (response.failure != HttpFailure::none) return false;
  return response.status == 429 || (response.status >= 500 && response.status <= 599);
}

std::optional<std::chrono::milliseconds> retry_after(const HttpResponse& response) {
  // Only the first retry-after header counts, since both branches return; on_header has already
  // lower-cased the names.
  for (const auto& [name, value] : response.headers) {
    if (name != "retry-after") continue;
    // Whole seconds: "120" gives 120000 ms. More than nine digits saturates to the largest wait,
    // avoiding overflow in stoll and in the conversion to milliseconds.
    if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos) {
      if (value.size() > 9) return std::chrono::milliseconds::max();
      return std::chrono::seconds(std::stoll(value));
    }
    const CurlApi& api = curl();
    if (!api.error.empty()) return std::nullopt;
    // Otherwise the value is read as an HTTP date: curl_getdate gives a negative value when it
    // cannot parse it, and a past date means no wait.
    std::time_t when = api.getdate(value.c_str(), nullptr);
    if (when < 0) return std::nullopt;
    std::time_t now = std::time(nullptr);
    return std::chrono::seconds(when > now ? when - now : 0);
  }
  return std::nullopt;
}

HttpResponse HttpClient::send_with_retry(const HttpRequest& request,
                                         const RetryPolicy& policy) const {
  // One generator per thread, seeded once, so concurrent callers share no random state.
  thread_local std::minstd_rand jitter_source{std::random_device{}()};
  HttpResponse response = send(request);
  for (int attempt = 1; attempt < policy.attempts && is_retryable(response); ++attempt) {
    std::chrono::milliseconds delay;
    if (auto asked = retry_after(response)) {
      delay = *asked;
    } else {
      // The shift is capped at 20 so the factor cannot overflow. With first_delay 1000 ms the
      // spread is 250, so the first wait lies in 1000 to 1249 ms and the second in 2000 to 2249
      // ms. The floor of 1 keeps the modulo from dividing by zero.
      auto base = policy.first_delay * (1LL << std::min(attempt - 1, 20));
      auto spread = std::max<long long>(1, policy.first_delay.count() / 4);
      delay = base + std::chrono::milliseconds(jitter_source() % spread);
    }
    // A wait past max_delay is neither announced nor taken; the retryable answer in hand is
    // returned.
    if (delay > policy.max_delay) break;
    if (policy.on_retry) policy.on_retry(response, delay);
    if (policy.sleep) {
      policy.sleep(delay);
    } else {
      std::this_thread::sleep_for(delay);
    }
    response = send(request);
  }
  return response;
}

}  // namespace ostrel
