/*
 * Exercises HttpClient against in-process FakeHttpServer instances: joining targets to a base URL,
 * failures returned as values, proxy choice from the environment, bodies written to files, and
 * retries with bounded waits. The echo handler mirrors method, path, content type and body, so the
 * tests can see what actually reached the server.
 */
#include "core/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include "tests/support/fake_http_server.h"

namespace ostrel {
namespace {

using test::FakeHttpServer;
using test::FakeRequest;
using test::FakeResponse;
using namespace std::chrono_literals;

// Unlisted paths get "method path type body": with no content type and no body, a GET to /echo
// reads "GET /echo  " with two trailing spaces.
FakeResponse echo(const FakeRequest& r) {
  if (r.path == "/slow") return FakeResponse{200, "late", "text/plain", 3s, {}};
  if (r.path == "/big") return FakeResponse{200, std::string(5000, 'x')};
  if (r.path == "/missing") return FakeResponse{404, "no"};
  if (r.path == "/moved") return FakeResponse{302, "", "text/plain", {}, {{"Location", "/echo"}}};
  auto type = r.headers.count("content-type") ? r.headers.at("content-type") : "";
  return FakeResponse::json(200, r.method + " " + r.path + " " + type + " " + r.body);
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // name_ keeps only the pointer, so the name must outlive the object; the string literals used
  // here do.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  // Restores the earlier value, or removes the variable if it had none.
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(HttpClientTest, SendsThroughTheBaseUrlAndReadsTheAnswer) {
  FakeHttpServer server(echo);
  HttpClient client(server.base_url() + "/");  // a trailing slash is dropped
  HttpRequest post;
  post.method = "POST";
  post.target = "/api/generate";
  post.headers = {{"Content-Type", "application/json"}};
  post.body = R"({"a": 1})";
  HttpResponse reply = client.send(post);
  EXPECT_TRUE(reply.ok()) << reply.error;
  EXPECT_EQ(reply.body, R"(POST /api/generate application/json {"a": 1})");
  EXPECT_EQ(reply.reason, "OK");

  // A relative target without a leading slash still gets one. A 404 is an answer, not a failure,
  // but it is not ok().
  HttpResponse missing = client.get("missing");
  EXPECT_EQ(missing.failure, HttpFailure::none);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.reason, "Not Found");
  EXPECT_FALSE(missing.ok());

  // Redirects only when asked for.
  HttpRequest moved;
  moved.target = "/moved";
  EXPECT_EQ(client.send(moved).status, 302);
  moved.follow_redirects = true;
  EXPECT_EQ(client.send(moved).body, "GET /echo  ");
  EXPECT_EQ(client.url_for("https://elsewhere.example/x"), "https://elsewhere.example/x");
}

TEST(HttpClientTest, FailuresAreValues) {
  FakeHttpServer server(echo);
  // The port of a server that has just been destroyed, so nothing should be listening there.
  int closed_port;
  {
    FakeHttpServer gone(echo);
    closed_port = gone.port();
  }
  struct Case {
    std::string url;
    std::chrono::milliseconds timeout;
    std::size_t max_body;
    HttpFailure failure;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/", 2s, 1000, HttpFailure::connect},
      {server.base_url() + "/slow", 300ms, 1000, HttpFailure::timeout},
      {server.base_url() + "/big", 2s, 1000, HttpFailure::too_large},
      {server.base_url() + "/big", 2s, 5000, HttpFailure::none},
      {"file:///etc/hostname", 2s, 1000, HttpFailure::other},
  };
  HttpClient client;
  for (const Case& c : cases) {
    HttpRequest request;
    request.target = c.url;
    request.timeout = c.timeout;
    request.max_body = c.max_body;
    HttpResponse reply = client.send(request);
    EXPECT_EQ(reply.failure, c.failure) << c.url << ": " << reply.error;
    // error must be set exactly when there is a failure.
    EXPECT_EQ(reply.error.empty(), c.failure == HttpFailure::none) << c.url;
    if (c.failure != HttpFailure::none) {
      EXPECT_EQ(reply.body, "") << c.url;
    }
  }
}

TEST(HttpClientTest, ProxyFromTheEnvironmentButNeverForLoopback) {
  FakeHttpServer target(echo);
  FakeHttpServer proxy([](const FakeRequest& r) {
    return FakeResponse{200, "via proxy " + r.path};
  });
  // http_proxy points curl at the fake proxy, which answers every request itself.
  ScopedEnv http_proxy("http_proxy", proxy.base_url());
  ScopedEnv no_proxy("no_proxy", "127.0.0.2");
  int closed_port;
  {
    FakeHttpServer gone(echo);
    closed_port = gone.port();
  }
  HttpClient client;
  // The proxy answers for the outside name; nothing leaves the machine.
  EXPECT_EQ(client.get("http://models.example/file").body, "via proxy http://models.example/file");
  // A name on the environment's list goes direct (and finds nobody there).
  EXPECT_EQ(client.get("http://127.0.0.2:" + std::to_string(closed_port) + "/x").failure,
            HttpFailure::connect);
  EXPECT_EQ(client.get(target.base_url() + "/here").body, "GET /here  ");
  EXPECT_EQ(client.get("http://localhost:" + std::to_string(target.port()) + "/here").body,
            "GET /here  ");
}

TEST(HttpClientTest, WritesTheBodyToAFile) {
  FakeHttpServer server(echo);
  char tmpl[] = "/tmp/http-client-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  HttpRequest request;
  request.target = server.base_url() + "/big";
  request.body_file = dir / "big.bin";
  HttpResponse reply = HttpClient().send(request);
  EXPECT_TRUE(reply.ok()) << reply.error;
  // With body_file set, the body goes only to the file and response.body stays empty.
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(std::filesystem::file_size(request.body_file), 5000u);

  // fopen does not create folders, so a missing parent is a failure of kind other.
  request.body_file = dir / "no-such-folder" / "big.bin";
  EXPECT_EQ(HttpClient().send(request).failure, HttpFailure::other);
  std::filesystem::remove_all(dir);
}

TEST(HttpClientTest, RetriesBusyAnswersWithBoundedWaits) {
  // Each path answers its listed statuses in turn, then 200; a "+N" status carries Retry-After N.
  struct Case {
    std::string path;
    std::vector<std::string> answers;
    std::size_t expected_requests;
    int final_status;
    std::vector<std::pair<long long, long long>> delays;  // each wait's allowed range, ms
  };
  // Rows trace send_with_retry under the default policy (3 attempts, 1000 ms first delay, 30000 ms
  // max). /down is sent three times and keeps the last 500 after two jittered waits. /missing is
  // not retryable. /later asks for 120 s, over the maximum, so it stops after one request. /date
  // gives an HTTP date in the past, so its wait is 0.
  const std::vector<Case> cases = {
      {"/limited", {"429+1"}, 2, 200, {{1000, 1000}}},
      {"/down", {"503", "502", "500"}, 3, 500, {{1000, 1249}, {2000, 2249}}},
      {"/missing", {"404"}, 1, 404, {}},
      {"/later", {"429+120"}, 1, 429, {}},  // longer than the policy allows: not waited for
      {"/date", {"429+date"}, 2, 200, {{0, 0}}},
  };
  std::mutex mutex;
  // Answers served so far per path, used as the index into each row's answers.
  std::map<std::string, std::size_t> served;
  FakeHttpServer server([&](const FakeRequest& r) {
    std::lock_guard lock(mutex);
    for (const Case& c : cases) {
      if (c.path != r.path) continue;
      std::size_t n = served[r.path]++;
      if (n >= c.answers.size()) return FakeResponse{200, "fine"};
      const std::string& a = c.answers[n];
      FakeResponse reply{std::stoi(a.substr(0, 3)), "busy"};
      // The text after "+" is the Retry-After value, or the marker for a fixed HTTP date.
      if (a.size() > 3 && a.substr(4) == "date") {
        reply.headers.push_back({"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"});
      } else if (a.size() > 3) {
        reply.headers.push_back({"Retry-After", a.substr(4)});
      }
      return reply;
    }
    return FakeResponse{404};
  });
  HttpClient client(server.base_url());
  for (const Case& c : cases) {
    std::vector<long long> waited;
    std::size_t told = 0;
    RetryPolicy policy;
    // Replacing sleep records each wait instead of taking it, so the test runs without delay.
    policy.sleep = [&](std::chrono::milliseconds d) { waited.push_back(d.count()); };
    policy.on_retry = [&](const HttpResponse&, std::chrono::milliseconds) { ++told; };
    HttpRequest request;
    request.target = c.path;
    HttpResponse reply = client.send_with_retry(request, policy);
    EXPECT_EQ(reply.status, c.final_status) << c.path;
    EXPECT_EQ(server.request_count(c.path), c.expected_requests) << c.path;
    ASSERT_EQ(waited.size(), c.delays.size()) << c.path;
    // on_retry is called once per wait taken, never for a wait that is skipped.
    EXPECT_EQ(told, waited.size()) << c.path;
    for (std::size_t i = 0; i < waited.size(); ++i) {
      EXPECT_GE(waited[i], c.delays[i].first) << c.path << " wait " << i;
      EXPECT_LE(waited[i], c.delays[i].second) << c.path << " wait " << i;
    }
  }
}

}  // namespace
}  // namespace ostrel
