/*
 * Tests for the Notion connector, run against a local fake HTTP server that serves fixture files.
 * FakeNotion answers like the Notion API for one accepted token and two databases, and can be
 * switched into rate limiting or a broken database. Each test builds a connector from
 * notion_config and points it at the fake's base URL. It then checks the items the connector
 * returns, the requests it sent and the errors it reports. no_wait swaps the retry sleep for a
 * no-op so retries run at once.
 */
#include "watcher/connectors/notion_connector.h"

#include <gtest/gtest.h>

#include <atomic>

#include "tests/support/fake_http_server.h"
#include "watcher/connectors/web_fixture_test_support.h"

namespace ostrel {
namespace {

using test::FakeHttpServer;
using test::FakeRequest;
using test::FakeResponse;
using test::fixture;

// Both database ids are the raw form the connector is expected to send back in paths; tests also
// pass them dashed or inside a page URL.
constexpr const char* kTasks = "d1d1d1d1111141118111111111111111";
constexpr const char* kNotes = "d2d2d2d2222242228222222222222222";

// Only the sleep is replaced, so the retry policy keeps its other defaults but a Retry-After wait
// costs no time in a test.
RetryPolicy no_wait() {
  RetryPolicy retry;
  retry.sleep = [](std::chrono::milliseconds) {};
  return retry;
}

// A Notion that knows one token and two databases; `busy` answers 429 that many times first.
struct FakeNotion {
  // Counts down once per query that gets a 429, so setting it to 1 makes exactly the next query
  // wait and retry.
  std::atomic<int> busy{0};
  // Makes only the tasks database's metadata request fail with 503; its query path is still
  // answered.
  std::atomic<bool> tasks_broken{false};
  FakeHttpServer server{[this](const FakeRequest& r) { return answer(r); }};

  // Checks run in a fixed order: the token first, then the notion-version header, then rate
  // limiting, then the path. A wrong token therefore gets 401 even on an unknown path. A request
  // without the version header gets 400 before any database is looked at.
  FakeResponse answer(const FakeRequest& r) {
    auto auth = r.headers.find("authorization");
    if (auth == r.headers.end() || auth->second != "Bearer secret_good") {
      return FakeResponse::json(401, fixture("notion/unauthorized.json"));
    }
    if (r.headers.count("notion-version") == 0) return FakeResponse::json(400, "{}");
    if (busy > 0 && r.path.find("/query") != std::string::npos) {
      --busy;
      FakeResponse limited = FakeResponse::json(429, fixture("notion/rate_limited.json"));
      // A Retry-After of 1 second is what the second test expects to see as a single 1000 ms
      // sleep.
      limited.headers.push_back({"Retry-After", "1"});
      return limited;
    }
    if (r.path == "/v1/users/me") return FakeResponse::json(200, fixture("notion/users_me.json"));
    if (r.path == "/v1/search") return FakeResponse::json(200, fixture("notion/search_databases.json"));
    if (r.path == std::string("/v1/databases/") + kTasks) {
      if (tasks_broken) return FakeResponse::json(503, "{}");
      return FakeResponse::json(200, fixture("notion/database_tasks.json"));
    }
    if (r.path == std::string("/v1/databases/") + kNotes) {
      return FakeResponse::json(200, fixture("notion/database_notes.json"));
    }
    if (r.path == std::string("/v1/databases/") + kTasks + "/query") {
      // The first query page carries the cursor the connector must echo back; a body containing
      // "cursor-2" selects the second page, so both pages are served from one path.
      bool second = r.body.find("cursor-2") != std::string::npos;
      return FakeResponse::json(200, fixture(second ? "notion/query_tasks_2.json"
                                                    : "notion/query_tasks_1.json"));
    }
    // Any path not listed, including a query on the notes database, falls through to 404.
    return FakeResponse::json(404, fixture("notion/not_found.json"));
  }
};

// Builds only filter_rules; enabled and the other config fields keep their defaults.
ConnectorConfig notion_config(const std::string& token, ojson ids, bool checkbox_filter = true) {
  ConnectorConfig config;
  config.filter_rules = {{"token", token}, {"database_ids", ids}, {"checkbox_filter", checkbox_filter}};
  return config;
}

TEST(NotionConnectorTest, ReadsOpenRowsPageByPageWithTheCheckboxFilter) {
  FakeNotion notion;
  // Three entries: the tasks id inside a page URL with a view parameter, the bare notes id, and a
  // string that is no id at all, so the one call covers all three outcomes.
  NotionConnector connector(
      notion_config("secret_good", {"https://www.notion.so/me/Home-tasks-" + std::string(kTasks) +
                                        "?v=ffffffffffffffffffffffffffffffff",
                                    kNotes, "not-a-database"}),
      notion.server.base_url(), no_wait());
  ASSERT_TRUE(connector.connect());
  auto items = connector.fetch();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].title, "Call the plumber");
  EXPECT_EQ(items[1].title, "Untitled");
  EXPECT_EQ(items[2].title, "Renew passport");
  EXPECT_EQ(items[0].id, "p1000000-0000-4000-8000-000000000001");
  EXPECT_EQ(items[0].metadata["database_title"], "Home tasks");
  EXPECT_EQ(items[0].metadata["url"],
            "https://www.notion.so/Call-the-plumber-p1000000000040008000000000000001");
  // The dashboard entry keeps a fixed key order, so the whole dump can be compared as one string.
  ojson entry = notion_dashboard_entry(items[0]);
  EXPECT_EQ(entry.dump(),
            R"({"name":"Call the plumber","url":"https://www.notion.so/Call-the-plumber-p1000000000040008000000000000001","database_title":"Home tasks","created_time":"2026-12-01T10:00:00.000Z","last_edited_time":"2026-12-14T08:15:00.000Z"})");

  // The filter is an "or" over both checkbox columns, in schema order; the cursor is passed on.
  std::vector<FakeRequest> queries;
  for (const auto& r : notion.server.requests()) {
    if (r.path.ends_with("/query")) queries.push_back(r);
  }
  // Two queries, both on the tasks database: one per page, and none on the notes database.
  ASSERT_EQ(queries.size(), 2u);
  auto first = parse_json(queries[0].body);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["filter"].dump(),
            R"({"or":[{"property":"Done","checkbox":{"equals":false}},{"property":"Reviewed","checkbox":{"equals":false}}]})");
  EXPECT_EQ((*parse_json(queries[1].body))["start_cursor"], "cursor-2");
  // A database without checkbox columns is never queried; the unknown one fails alone.
  EXPECT_EQ(notion.server.request_count(std::string("/v1/databases/") + kNotes + "/query"), 0u);
  // The unknown entry only sets last_error; the three rows from the tasks database are still
  // returned above.
  EXPECT_NE(connector.last_error().find("not-a-database"), std::string::npos);

  // Without the filter every row is asked for.
  connector.on_config_changed(notion_config("secret_good", {kTasks}, false));
  connector.fetch();
  auto last = notion.server.requests().back();
  EXPECT_EQ(parse_json(last.body)->count("filter"), 0u);
}

TEST(NotionConnectorTest, RateLimitsAreWaitedOutAndFailuresKeepTheLastGoodRows) {
  FakeNotion notion;
  std::vector<long long> waits;
  RetryPolicy retry;
  retry.sleep = [&](std::chrono::milliseconds d) { waits.push_back(d.count()); };
  // The sleep records each requested wait in milliseconds instead of sleeping.
  NotionConnector connector(notion_config("secret_good", {kTasks}), notion.server.base_url(), retry);
  ASSERT_TRUE(connector.connect());
  notion.busy = 1;
  EXPECT_EQ(connector.fetch().size(), 3u);
  // One 429 led to one wait of Retry-After 1 second, that is 1000 ms, and the retried query then
  // returned all three rows.
  EXPECT_EQ(waits, std::vector<long long>{1000});

  notion.tasks_broken = true;
  EXPECT_EQ(connector.fetch().size(), 3u);  // the rows of the last good read
  // The metadata request for the tasks database got the 503, and the error names that status.
  EXPECT_NE(connector.last_error().find("HTTP 503"), std::string::npos);
  notion.tasks_broken = false;
  connector.fetch();
  // A successful fetch clears the error left by the failed one.
  EXPECT_EQ(connector.last_error(), "");
}

TEST(NotionConnectorTest, AWrongTokenDoesNotConnectAndIsExplained) {
  FakeNotion notion;
  NotionConnector connector(notion_config("secret_wrong", {kTasks}), notion.server.base_url(),
                            no_wait());
  // With a refused token, connect fails, the connector stays disconnected, the 401 message from
  // the fixture becomes last_error and fetch returns nothing.
  EXPECT_FALSE(connector.connect());
  EXPECT_FALSE(connector.is_connected());
  EXPECT_EQ(connector.last_error(), "HTTP 401: API token is invalid.");
  EXPECT_TRUE(connector.fetch().empty());
  // check_token and shared_databases take their own token, so they work on a connector whose
  // configured token was refused.
  auto check = connector.check_token("secret_good");
  EXPECT_TRUE(check.ok);
  EXPECT_EQ(check.bot_name, "Ostrel inbox");
  std::string error;
  auto shared = connector.shared_databases("secret_good", error);
  ASSERT_EQ(shared.size(), 2u) << error;
  EXPECT_EQ(shared[0].id, kTasks);
  EXPECT_EQ(shared[0].title, "Home tasks");
  EXPECT_EQ(shared[1].title, "Reading list");
  // On failure shared_databases returns an empty list and writes the reason into the caller's
  // error string.
  EXPECT_TRUE(connector.shared_databases("secret_wrong", error).empty());
  EXPECT_EQ(error, "HTTP 401: API token is invalid.");
  // Built without a retry policy, so the constructor's default is used.
  NotionConnector without_token(notion_config("", {kTasks}), notion.server.base_url());
  EXPECT_FALSE(without_token.connect());
  // The two /v1/users/me requests came from the failed connect and check_token above; the
  // connector with an empty token added none.
  EXPECT_TRUE(notion.server.request_count("/v1/users/me") == 2u);  // no request without a token
}

TEST(NotionConnectorTest, DatabaseIdsFromWhatTheUserPasted) {
  const std::pair<std::string, std::string> cases[] = {
      {"d1d1d1d1111141118111111111111111", "d1d1d1d1111141118111111111111111"},
      {"d1d1d1d1-1111-4111-8111-111111111111", "d1d1d1d1111141118111111111111111"},
      {"https://www.notion.so/team/Tasks-d1d1d1d1111141118111111111111111?v=0123456789abcdef0123456789abcdef",
       "d1d1d1d1111141118111111111111111"},
      {"not an id", "not an id"},
  };
  // A plain id passes through unchanged, dashes are dropped, an id is taken from the end of a page
  // URL's path, and text that is no id comes back as entered.
  for (const auto& [entered, id] : cases) EXPECT_EQ(notion_database_id(entered), id) << entered;
}

TEST(NotionConnectorTest, TheSchemaMarksTheTokenSecret) {
  // A default-constructed connector is enough to read the schema; no server is needed.
  ojson schema = NotionConnector().config_schema();
  EXPECT_EQ(schema["properties"]["token"]["format"], "password");
  EXPECT_EQ(schema["required"], ojson::array({"token"}));
}

}  // namespace
}  // namespace ostrel
