/*
 * Tests the installed-application sign-in and the token file. A scripted Browser stands in for the
 * user: run_consent hands it the consent URL, and it answers the loopback listener from a
 * background thread, either agreeing, forging the state, asking for an icon first or never
 * answering. A local fake server plays the token endpoint, so each test can check which form
 * reached it, or that none did. The last test writes a token file into a fresh temporary folder,
 * checks its modes, and reads it and hand-written files back.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>

#include "core/http_client.h"
#include "tests/support/fake_http_server.h"
#include "watcher/connectors/oauth_flow.h"
#include "watcher/connectors/oauth_token.h"
#include "watcher/connectors/web_fixture_test_support.h"

namespace ostrel {
namespace {

using test::FakeHttpServer;
using test::FakeRequest;
using test::FakeResponse;
namespace fs = std::filesystem;

// Splits the query of a URL into decoded fields. Everything after the first '?' is the query. When
// there is none, find gives npos, and npos + 1 wraps to 0, so the whole text is read as a query.
// The token form body is read by prefixing a "?". Each %XY becomes one byte, so "a%2Fb" gives
// "a/b".
std::map<std::string, std::string> query_of(const std::string& url) {
  std::map<std::string, std::string> fields;
  std::string query = url.substr(url.find('?') + 1);
  std::size_t start = 0;
  while (start < query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(start, end - start);
    std::string value = pair.substr(pair.find('=') + 1);
    std::string decoded;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '%') {
        decoded += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        decoded += value[i];
      }
    }
    // A repeated name keeps its last value.
    fields[pair.substr(0, pair.find('='))] = decoded;
    start = end + 1;
  }
  return fields;
}

TEST(OAuthTest, PkceChallengeIsTheKnownS256Value) {
  // The worked example of the PKCE standard.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // Two draws of 32 random bytes are expected to differ.
  EXPECT_NE(random_url_token(32), random_url_token(32));
  // 32 bytes are 256 bits, and at 6 bits per base64url character that is 42.67, rounded up to 43
  // characters with no padding.
  EXPECT_EQ(random_url_token(32).size(), 43u);
}

// Plays the browser: follows the consent URL the way a user who agrees would, or tampers.
struct Browser {
  enum class Mode { agree, wrong_state, icon_first, never };
  explicit Browser(Mode m) : mode(m) {}
  Mode mode;
  std::string seen_url;
  std::future<int> answer;
  // Records the consent URL and answers from another thread, because run_consent is waiting on its
  // listener and would miss a request made before this call returns. Returning nullopt tells it
  // the page opened.
  std::optional<std::string> operator()(const std::string& url) {
    seen_url = url;
    auto q = query_of(url);
    std::string state = mode == Mode::wrong_state ? "forged" : q["state"];
    std::string redirect = q["redirect_uri"];
    Mode m = mode;
    answer = std::async(std::launch::async, [redirect, state, m] {
      // Mode never makes no request, so run_consent can only end by its time limit.
      if (m == Mode::never) return 0;
      HttpClient client;
      if (m == Mode::icon_first) client.get(redirect + "favicon.ico");
      return client.get(redirect + "?state=" + state + "&code=the-code&scope=x").status;
    });
    return std::nullopt;
  }
};

TEST(OAuthTest, SignInExchangesTheCodeWithItsVerifier) {
  std::string token_form;
  FakeHttpServer google([&](const FakeRequest& r) {
    if (r.path == "/token") {
      token_form = r.body;
      return FakeResponse::json(200, test::fixture("gmail/token.json"));
    }
    return FakeResponse{404};
  });
  for (auto mode : {Browser::Mode::agree, Browser::Mode::icon_first}) {
    Browser browser(mode);
    ConsentOptions options;
    options.client = {"client-1", "shh", google.base_url() + "/auth", google.base_url() + "/token"};
    options.scopes = {"https://www.googleapis.com/auth/gmail.modify"};
    // std::ref makes the callback use this browser itself, so seen_url and answer can be read
    // after run_consent returns.
    options.open_url = std::ref(browser);
    ConsentOutcome outcome = run_consent(options);
    ASSERT_TRUE(outcome.token) << outcome.error;
    // The listener answered 200 even when an icon request came first.
    EXPECT_EQ(browser.answer.get(), 200);
    EXPECT_EQ(outcome.token->access_token, "ya29.fresh-access");
    EXPECT_EQ(outcome.token->refresh_token, "1//rotated-refresh");
    EXPECT_FALSE(outcome.token->expires_within(std::chrono::minutes(30)));

    auto sent = query_of(browser.seen_url);
    EXPECT_EQ(browser.seen_url.rfind(google.base_url() + "/auth?", 0), 0u);
    EXPECT_EQ(sent["code_challenge_method"], "S256");
    EXPECT_EQ(sent["redirect_uri"].rfind("http://127.0.0.1:", 0), 0u);
    auto form = query_of("?" + token_form);
    EXPECT_EQ(form["code"], "the-code");
    EXPECT_EQ(form["redirect_uri"], sent["redirect_uri"]);
    // The verifier posted to the token endpoint must hash to the challenge sent in the consent
    // URL, which ties the code to this run.
    EXPECT_EQ(pkce_challenge(form["code_verifier"]), sent["code_challenge"]);
  }
}

TEST(OAuthTest, AWrongStateOrNoAnswerSignsNothingIn) {
  FakeHttpServer google([](const FakeRequest&) {
    return FakeResponse::json(200, test::fixture("gmail/token.json"));
  });
  for (auto mode : {Browser::Mode::wrong_state, Browser::Mode::never}) {
    Browser browser(mode);
    ConsentOptions options;
    options.client = {"client-1", "shh", google.base_url() + "/auth", google.base_url() + "/token"};
    options.open_url = std::ref(browser);
    // 300 ms keeps the silent case short. The forged case gets 10 s so that the time limit cannot
    // end it before the forged answer arrives.
    options.time_limit = std::chrono::milliseconds(mode == Browser::Mode::never ? 300 : 10'000);
    ConsentOutcome outcome = run_consent(options);
    EXPECT_FALSE(outcome.token);
    browser.answer.wait();
    if (mode == Browser::Mode::wrong_state) {
      EXPECT_EQ(browser.answer.get(), 400);
      EXPECT_NE(outcome.error.find("wrong state"), std::string::npos);
      // The listener is gone: a second try with the right state finds nobody.
      auto q = query_of(browser.seen_url);
      EXPECT_EQ(HttpClient().get(q["redirect_uri"] + "?state=" + q["state"] + "&code=c").failure,
                HttpFailure::connect);
    } else {
      EXPECT_NE(outcome.error.find("in time"), std::string::npos);
    }
    // Neither case may reach the token endpoint.
    EXPECT_EQ(google.request_count("/token"), 0u);
  }
}

TEST(OAuthTest, TokenFileIsOwnerOnlyAndRoundTrips) {
  char tmpl[] = "/tmp/oauth-token-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  fs::path file = dir / ".ostrel" / "gmail-token.json";
  StoredToken token;
  token.access_token = "ya29.a";
  token.refresh_token = "1//r";
  token.token_uri = "http://127.0.0.1:1/token";
  token.client_id = "c";
  token.client_secret = "s";
  token.scopes = {"scope-a"};
  token.expiry = std::chrono::system_clock::now() + std::chrono::minutes(1);
  ASSERT_FALSE(write_token_file(file, token));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  std::string error;
  auto back = read_token_file(file, error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->to_json(), token.to_json());
  EXPECT_TRUE(back->expires_within(std::chrono::minutes(2)));
  EXPECT_FALSE(back->expires_within(std::chrono::seconds(10)));

  // The authorised-user form written elsewhere ("Z" and a fraction) reads too.
  std::ofstream(dir / "other.json")
      << R"({"token": "t", "refresh_token": "r", "expiry": "2031-01-02T03:04:05.123456Z", "scopes": ["x"]})";
  auto other = read_token_file(dir / "other.json", error);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->expires_within(std::chrono::hours(1)));
  std::ofstream(dir / "bad.json") << "{not json";
  EXPECT_FALSE(read_token_file(dir / "bad.json", error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(read_token_file(dir / "missing.json", error));
  EXPECT_TRUE(error.empty());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ostrel
