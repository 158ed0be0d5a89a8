/*
 * Tests GmailConnector against one local fake that plays both Google's token endpoint and the
 * Gmail API. Each test gets its own temporary home directory, and a stored token or credentials
 * file is written into it before connecting. Retry sleeps and browser opening are replaced by
 * recorders, so the tests can check the waits and the opened addresses without waiting or
 * launching anything. The tests cover refreshing an expired token, retrying a rate-limited list,
 * leaving out imported messages, the modify body of mark_imported, and a sign-in that runs only
 * once per configuration.
 */
#include "watcher/connectors/gmail_connector.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>

#include "tests/support/fake_http_server.h"
#include "watcher/connectors/web_fixture_test_support.h"

namespace ostrel {
namespace {

using test::FakeHttpServer;
using test::FakeRequest;
using test::FakeResponse;
using test::fixture;
namespace fs = std::filesystem;

// Google's token endpoint and the Gmail API in one fake. The access token it hands out is the
// only one the API accepts.
struct FakeGoogle {
  // The number of coming message-list requests still to be answered with 429 and "Retry-After: 1".
  // Setting it to 1 makes the connector's first list fail and its retry succeed, so the list path
  // is requested twice.
  std::atomic<int> busy_lists{0};
  FakeHttpServer server{[this](const FakeRequest& r) { return answer(r); }};

  FakeResponse answer(const FakeRequest& r) {
    if (r.path == "/token") return FakeResponse::json(200, fixture("gmail/token.json"));
    auto auth = r.headers.find("authorization");
    // Any other bearer, including the stale one that write_expired_token stores, gets 401. A fetch
    // can only succeed after the connector has refreshed and switched to the new token.
    if (auth == r.headers.end() || auth->second != "Bearer ya29.fresh-access") {
      return FakeResponse::json(401, R"({"error": {"code": 401, "message": "Invalid Credentials"}})");
    }
    const std::string base = "/gmail/v1/users/me/";
    if (r.path == base + "profile") return FakeResponse::json(200, fixture("gmail/profile.json"));
    // rfind(prefix, 0) == 0 is a starts-with test. The recorded path carries the whole query
    // string, so this matches a list request whatever its q and maxResults are.
    if (r.path.rfind(base + "messages?", 0) == 0) {
      if (busy_lists > 0) {
        --busy_lists;
        return FakeResponse(429, R"({"error": {"code": 429}})", "application/json", {},
                            {{"Retry-After", "1"}});
      }
      return FakeResponse::json(200, fixture("gmail/messages.json"));
    }
    // Only these three ids have recorded messages. Any other message path falls through to the 404
    // at the end.
    for (const char* id : {"18c1a", "18c1b", "18c1c"}) {
      if (r.path == base + "messages/" + id + "?format=full") {
        return FakeResponse::json(200, fixture(std::string("gmail/message_") + id + ".json"));
      }
    }
    if (r.path == base + "labels") return FakeResponse::json(200, fixture("gmail/labels.json"));
    // Only message 18c1a can be modified. The modify for "no-such-message" gets 404, which is what
    // makes mark_imported return false in its test.
    if (r.path == base + "messages/18c1a/modify") return FakeResponse::json(200, "{}");
    return FakeResponse::json(404, R"({"error": {"code": 404, "message": "Not Found"}})");
  }
};

class GmailConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place. The result is copied into home_ while tmpl still
    // exists.
    char tmpl[] = "/tmp/gmail-connector-XXXXXX";
    home_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(home_); }

  // The retry sleep only records each delay in milliseconds into waits, when waits is given, so a
  // 429 costs no real time. The 200 ms sign-in limit lets a sign-in that nobody answers end
  // quickly.
  GmailOptions options(std::vector<long long>* waits = nullptr) {
    GmailOptions o;
    o.credentials_file = home_ / ".ostrel" / "gmail-credentials.json";
    o.token_file = home_ / ".ostrel" / "gmail-token.json";
    o.api_url = google_.server.base_url();
    o.retry.sleep = [waits](std::chrono::milliseconds d) {
      if (waits) waits->push_back(d.count());
    };
    o.open_url = [this](const std::string& url) -> std::optional<std::string> {
      opened_.push_back(url);
      return std::nullopt;
    };
    o.sign_in_time_limit = std::chrono::milliseconds(200);
    return o;
  }
  // The expiry lies five minutes in the past, so connect() must refresh through token_uri, which
  // points at the fake. ASSERT_FALSE expects write_token_file to return nothing on success; a
  // failing assertion leaves only this helper.
  void write_expired_token() {
    StoredToken token;
    token.access_token = "ya29.stale";
    token.refresh_token = "1//refresh";
    token.token_uri = google_.server.base_url() + "/token";
    token.client_id = "client-1";
    token.expiry = std::chrono::system_clock::now() - std::chrono::minutes(5);
    ASSERT_FALSE(write_token_file(home_ / ".ostrel" / "gmail-token.json", token));
  }
  // The prefix is matched against the path including its query string, so one prefix can pin an
  // exact percent-encoded search.
  std::size_t requests_starting(const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& r : google_.server.requests()) n += r.path.rfind(prefix, 0) == 0;
    return n;
  }

  fs::path home_;
  FakeGoogle google_;
  std::vector<std::string> opened_;
};

// max_results 20 is what later shows up as maxResults=20 in the list request.
ConnectorConfig gmail_config(bool starred, ojson labels, bool archive = false) {
  ConnectorConfig config;
  config.filter_rules = {{"import_starred", starred},
                         {"labels", labels},
                         {"archive_after_import", archive},
                         {"max_results", 20}};
  return config;
}

TEST_F(GmailConnectorTest, AnExpiredTokenIsRefreshedThenStarredAndLabelledMessagesBecomeItems) {
  write_expired_token();
  std::vector<long long> waits;
  GmailConnector gmail(gmail_config(true, {"Action Required"}), options(&waits));
  ASSERT_TRUE(gmail.connect()) << gmail.last_error();
  // Exactly one refresh, and the refreshed access token and the new refresh token are written back
  // to the file.
  EXPECT_EQ(google_.server.request_count("/token"), 1u);
  std::string error;
  auto stored = read_token_file(home_ / ".ostrel" / "gmail-token.json", error);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->access_token, "ya29.fresh-access");
  EXPECT_EQ(stored->refresh_token, "1//rotated-refresh");
  struct stat info {};
  ASSERT_EQ(::stat((home_ / ".ostrel" / "gmail-token.json").c_str(), &info), 0);
  // The rewritten token file keeps mode 0600.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  google_.busy_lists = 1;
  auto items = gmail.fetch_and_filter();
  // One 429 with Retry-After 1 gives exactly one recorded wait of 1000 ms.
  EXPECT_EQ(waits, std::vector<long long>{1000});
  ASSERT_EQ(items.size(), 2u);  // 18c1c carries the imported label
  EXPECT_EQ(items[0].title, "Lease renewal");
  EXPECT_EQ(items[1].title, "(no subject)");
  // "is:starred OR label:Action Required" arrives percent-encoded, with ":" as %3A and spaces as
  // %20. The count is 2 because the first attempt got 429.
  EXPECT_EQ(requests_starting("/gmail/v1/users/me/messages?q=is%3Astarred%20OR%20label%3AAction%20Required&maxResults=20"), 2u);
  EXPECT_EQ(google_.server.request_count("/token"), 1u);  // the fresh token is kept
  // With a usable token, no browser is opened.
  EXPECT_TRUE(opened_.empty());
}

// With starred off and no labels the query is empty, so fetch makes no list call at all and
// returns nothing.
TEST_F(GmailConnectorTest, NothingToAskForMeansNoCall) {
  write_expired_token();
  GmailConnector gmail(gmail_config(false, ojson::array()), options());
  ASSERT_TRUE(gmail.connect());
  EXPECT_TRUE(gmail.fetch_and_filter().empty());
  EXPECT_EQ(requests_starting("/gmail/v1/users/me/messages"), 0u);
}

TEST_F(GmailConnectorTest, MarkingImportedLabelsAndArchives) {
  write_expired_token();
  GmailConnector gmail(gmail_config(true, ojson::array(), true), options());
  ASSERT_TRUE(gmail.connect());
  EXPECT_TRUE(gmail.mark_imported("18c1a"));
  auto requests = google_.server.requests();
  auto modify = std::find_if(requests.begin(), requests.end(), [](const FakeRequest& r) {
    return r.path.ends_with("/modify");
  });
  ASSERT_NE(modify, requests.end());
  // archive_after_import adds INBOX to removeLabelIds. Label_9 is the id the fake's label listing
  // gives for the imported label.
  EXPECT_EQ(parse_json(modify->body)->dump(),
            R"({"addLabelIds":["Label_9"],"removeLabelIds":["INBOX"]})");
  EXPECT_FALSE(gmail.mark_imported("no-such-message"));
}

// Without a credentials file, connect fails with an error that names the expected path and does
// not open a browser.
TEST_F(GmailConnectorTest, WithoutATokenTheSignInStartsOncePerConfiguration) {
  GmailConnector gmail(gmail_config(true, ojson::array()), options());
  EXPECT_FALSE(gmail.connect());
  EXPECT_NE(gmail.last_error().find((home_ / ".ostrel" / "gmail-credentials.json").string()),
            std::string::npos);
  EXPECT_TRUE(opened_.empty());

  fs::create_directories(home_ / ".ostrel");
  std::ofstream(home_ / ".ostrel" / "gmail-credentials.json")
      << (R"({"installed": {"client_id": "client-1", "client_secret": "shh", "auth_uri": ")" +
                       google_.server.base_url() + R"(/auth", "token_uri": ")" +
                       google_.server.base_url() + R"(/token"}})");
  // Once credentials exist, the browser is opened once and nobody answers, so the 200 ms limit
  // ends the sign-in with an error.
  EXPECT_FALSE(gmail.connect());  // the browser opens; nobody answers within the limit
  gmail.wait_for_sign_in();
  EXPECT_EQ(opened_.size(), 1u);
  EXPECT_NE(gmail.last_error().find("OAuth flow failed"), std::string::npos);
  // A second connect with the same configuration does not open the browser again.
  EXPECT_FALSE(gmail.connect());
  gmail.wait_for_sign_in();
  EXPECT_EQ(opened_.size(), 1u);  // not again at every push
  // Saving the settings again allows one more sign-in. Neither failed sign-in writes a token file.
  gmail.on_config_changed(gmail_config(true, ojson::array()));
  EXPECT_FALSE(gmail.connect());
  gmail.wait_for_sign_in();
  EXPECT_EQ(opened_.size(), 2u);
  EXPECT_FALSE(fs::exists(home_ / ".ostrel" / "gmail-token.json"));
}

}  // namespace
}  // namespace ostrel
