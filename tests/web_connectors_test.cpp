// Black-box tests of the Notion and Gmail connectors: the real watcher in a temporary home,
// talking to a fake of the Notion API, Google's sign-in and the Gmail API
// (tests/fakes/web_services.py, answers from tests/fixtures), with a stand-in browser on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/blackbox.h"

namespace ostrel::test {
namespace {

// Database id used in every Notion config and save below, and expected back unchanged in the
// replies and in the stored file.
constexpr const char* kTasks = "d1d1d1d1111141118111111111111111";

// Root of the source tree from OSTREL_SOURCE_DIR; when the variable is unset the path is empty, so
// the fake's script is looked up relative to the working directory.
fs::path source_dir() {
  const char* dir = std::getenv("OSTREL_SOURCE_DIR");
  return dir ? fs::path(dir) : fs::path();
}

// Permission bits (the low nine) of `p`, or 0 when stat fails, so a missing file never matches an
// expected 0600.
unsigned mode_of(const fs::path& p) {
  struct stat info {};
  return ::stat(p.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// The browser: follows the consent page's redirects (the fake sends it back to the loopback
// listener) and notes every address it was asked to open.
constexpr const char* kStandInBrowser = R"(#!/bin/sh
echo "$1" >> "$HOME/opened.txt"
exec curl -s -L -o /dev/null "$1"
)";

// Each test calls start() once, then talks to the service as the dashboard would through client_
// and reads what the fake received with fake_requests().
class WebConnectors : public ::testing::Test {
 protected:
  // Order matters: the fake starts first because its port goes into the credentials and config
  // files, and both files and the browser script must exist before the service starts.
  // `extra_config` is spliced after the last key, so it must be empty or begin with a comma.
  void start(const std::vector<std::string>& fake_options, const std::string& extra_config) {
    fake_port_ = free_port();
    std::vector<std::string> args = {"python3",
                                     (source_dir() / "tests/fakes/web_services.py").string(),
                                     "--port", std::to_string(fake_port_)};
    args.insert(args.end(), fake_options.begin(), fake_options.end());
    fake_ = RunningProgram::start({"/usr/bin/env", home_.path(), {}}, args);
    ASSERT_TRUE(fake_ && fake_->wait_for_port(fake_port_)) << (fake_ ? fake_->log() : "");

    // The script is made executable and its folder is put first on the service's PATH, so an
    // xdg-open run by the service finds it.
    fs::permissions(home_.write("bin/xdg-open", kStandInBrowser), fs::perms::owner_all);
    const std::string fake = "http://127.0.0.1:" + std::to_string(fake_port_);
    // Client credentials whose sign-in and token addresses point at the fake; client-secret-1 is
    // later checked never to appear in the log or in replies.
    home_.write(".ostrel/gmail-credentials.json",
                R"({"installed": {"client_id": "client-1.apps.example", "client_secret": "client-secret-1",
                    "auth_uri": ")" + fake + R"(/o/oauth2/auth", "token_uri": ")" + fake + R"(/token"}})");
    port_ = free_port();
    home_.write(".varnholt-config.json",
                R"({"websocket_port": )" + std::to_string(port_) + R"(, "watch_dirs": [")" +
                    (home_.path() / "Projects").string() + R"("], "notion_api_url": ")" + fake +
                    R"(", "gmail_api_url": ")" + fake + R"(")" + extra_config + "}");
    std::string path = (home_.path() / "bin").string() + ":" + std::getenv("PATH");
    service_ = RunningProgram::start(
        {built_program("watcher/varnholt-service"), home_.path(), {{"PATH", path}}});
    ASSERT_TRUE(service_ && service_->wait_for_port(port_)) << (service_ ? service_->log() : "");
    ASSERT_TRUE(client_.connect(port_));
    // Waiting for the `initial` greeting confirms the connection is live before the test sends
    // anything.
    ASSERT_TRUE(client_.receive_type("initial"));
  }

  // The names in `key` of the next snapshot that has `count` of them.
  std::vector<std::string> wait_for_items(const std::string& key, std::size_t count) {
    // Up to 45 seconds in all, 5 seconds per wait; a quiet wait sends `rescan` so the service
    // pushes again. Returns empty both for a snapshot with zero items and on timeout, so a caller
    // waiting for 0 must check last_.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    while (std::chrono::steady_clock::now() < deadline) {
      auto update = client_.receive_type("update", std::chrono::seconds(5));
      if (!update) {
        client_.send_json({{"type", "rescan"}});  // asks for another push
        continue;
      }
      const ojson& list = (*update)[key];
      // A snapshot without the key, or with another count, is skipped; an item without `name`
      // gives an empty string in the result.
      if (list.is_array() && list.size() == count) {
        std::vector<std::string> names;
        for (const auto& item : list) names.push_back(item.value("name", ""));
        last_ = *update;
        return names;
      }
    }
    return {};
  }

  // Uses EXPECT, so a missing reply records a failure with the request and the service log and
  // returns an empty object; the caller's field checks then fail instead of crashing.
  ojson ask(const ojson& request, const std::string& reply_type) {
    EXPECT_TRUE(client_.send_json(request));
    auto reply = client_.receive_type(reply_type, std::chrono::seconds(30));
    EXPECT_TRUE(reply) << request.dump() << "\n" << service_->log();
    return reply ? *reply : ojson::object();
  }

  // Body of the fake's /_requests endpoint: a JSON array of the requests it received, each with a
  // `path`.
  std::string fake_requests() {
    return http_get(fake_port_, "/_requests").body;
  }

  // Every secret is looked for in the whole service log and in each reply dump.
  void expect_no_secret_anywhere(const std::vector<std::string>& secrets,
                                 const std::vector<std::string>& replies) {
    for (const auto& secret : secrets) {
      EXPECT_EQ(service_->log().find(secret), std::string::npos) << secret << " in the log";
      for (const auto& reply : replies) {
        EXPECT_EQ(reply.find(secret), std::string::npos) << secret << " in " << reply;
      }
    }
  }

  TempHome home_;
  int port_ = 0;
  int fake_port_ = 0;
  std::unique_ptr<RunningProgram> fake_;
  std::unique_ptr<RunningProgram> service_;
  WsClient client_;
  // The last snapshot wait_for_items() accepted.
  ojson last_;
};

TEST_F(WebConnectors, NotionRowsArePushedAndTheStoredTokenIsKeptAndNeverShown) {
  // The good token with checkbox_filter true: the fake answers with three rows in this order.
  start({}, R"(, "notion_connector": {"enabled": true, "token": "secret_good", "database_ids": [")" +
                std::string(kTasks) + R"("], "checkbox_filter": true})");
  EXPECT_EQ(wait_for_items("notion", 3),
            (std::vector<std::string>{"Call the plumber", "Untitled", "Renew passport"}));
  EXPECT_EQ(last_["notion"][0]["database_title"], "Home tasks");
  std::vector<std::string> replies;

  // A wrong token is refused with the connector's error and does not replace the stored one.
  ojson wrong = ask({{"type", "save_notion_config"}, {"enabled", true}, {"token", "secret_wrong"},
                     {"database_ids", {kTasks}}, {"checkbox_filter", true}},
                    "notion_config_saved");
  EXPECT_EQ(wrong["success"], false);
  // Exact text, including the status and message the fake answered with.
  EXPECT_EQ(wrong["error"], "Notion connector: failed to connect: HTTP 401: API token is invalid.");
  replies.push_back(wrong.dump());
  // An empty token keeps it too.
  ojson kept = ask({{"type", "save_notion_config"}, {"enabled", true}, {"token", ""},
                    {"database_ids", {kTasks}}, {"checkbox_filter", false}},
                   "notion_config_saved");
  // The empty token counts as no new token: the save succeeds, the reply's config leaves the token
  // out, and token_set still reports one.
  EXPECT_EQ(kept["success"], true);
  EXPECT_EQ(kept["config"], ojson({{"enabled", true}, {"database_ids", {kTasks}}, {"checkbox_filter", false}}));
  EXPECT_EQ(kept["notion_status"]["token_set"], true);
  replies.push_back(kept.dump());
  // The file on disk still holds the original token and stays readable by its owner only.
  auto config = parse_json(home_.read(".varnholt-config.json"));
  ASSERT_TRUE(config);
  EXPECT_EQ((*config)["notion_connector"]["token"], "secret_good");
  EXPECT_EQ(mode_of(home_.path() / ".varnholt-config.json"), 0600u);

  // The kept token must still work, listing both databases.
  ojson tested = ask({{"type", "test_notion_connection"}}, "notion_connection_tested");
  EXPECT_EQ(tested["success"], true);
  EXPECT_EQ(tested["databases"].size(), 2u);
  replies.push_back(tested.dump());
  replies.push_back(ask({{"type", "get_settings"}}, "settings").dump());
  replies.push_back(last_.dump());

  // The registry lists the built-in connectors without the token, and the generic save turns
  // Notion off keeping its token and databases (an empty token is no new token).
  ojson schemas = ask({{"type", "get_connector_schemas"}}, "connector_schemas");
  replies.push_back(schemas.dump());
  std::vector<std::string> names;
  for (const auto& c : schemas["connectors"]) names.push_back(c["name"]);
  // Registry order is registration order, so Notion sits at index 1 below.
  EXPECT_EQ(names, (std::vector<std::string>{"spotlight", "notion", "gmail", "photos"}));
  // The token is missing from filter_rules because its schema property has format password, which
  // the next check confirms.
  EXPECT_EQ(schemas["connectors"][1]["filter_rules"],
            ojson({{"database_ids", {kTasks}}, {"checkbox_filter", false}}));
  EXPECT_EQ(schemas["connectors"][1]["config_schema"]["properties"]["token"]["format"], "password");
  // The generic save sends the token empty, as the page would; the handler drops it before
  // merging, so the stored token survives while enabled turns false.
  ojson off = ask({{"type", "save_connector_config"},
                   {"connector_name", "notion"},
                   {"config", {{"enabled", false}, {"token", ""}}}},
                  "connector_config_saved");
  EXPECT_EQ(off["success"], true) << off;
  config = parse_json(home_.read(".varnholt-config.json"));
  ASSERT_TRUE(config);
  EXPECT_EQ((*config)["notion_connector"].dump(),
            ojson({{"enabled", false}, {"token", "secret_good"}, {"database_ids", {kTasks}},
                   {"checkbox_filter", false}})
                .dump());
  // Reset to null so a timeout, which leaves last_ null, can be told apart from an empty snapshot,
  // since wait_for_items returns empty either way.
  last_ = ojson();
  wait_for_items("notion", 0);
  EXPECT_TRUE(last_.is_object() && last_["notion"].empty()) << "Notion items still pushed when off";
  // Covers every reply collected above as well as the service log.
  expect_no_secret_anywhere({"secret_good", "secret_wrong"}, replies);
}

TEST_F(WebConnectors, GmailSignsInThroughTheBrowserAndItsMessagesArePushed) {
  // --busy-lists 1 is passed to the fake; the config enables starred messages and one label.
  start({"--busy-lists", "1"},
        R"(, "gmail_connector": {"enabled": true, "import_starred": true, "labels": ["Action Required"]})");
  EXPECT_EQ(wait_for_items("gmail", 2), (std::vector<std::string>{"Lease renewal", "(no subject)"}));
  EXPECT_EQ(last_["gmail"][0]["from"], "Dana Reyes <dana@example.test>");
  const fs::path token_file = home_.path() / ".ostrel" / "gmail-token.json";
  // The token file written by the sign-in is owner-only and holds the fresh access token.
  EXPECT_EQ(mode_of(token_file), 0600u);
  EXPECT_NE(home_.read(".ostrel/gmail-token.json").find("ya29.fresh-access"), std::string::npos);
  // The consent asked for PKCE (the fake checked the verifier), and the busy list was tried again.
  std::string opened = home_.read("opened.txt");
  // opened.txt holds every address the browser script was given; the sign-in address must name the
  // S256 challenge method.
  EXPECT_NE(opened.find("code_challenge_method=S256"), std::string::npos) << opened;
  auto requests = parse_json(fake_requests());
  ASSERT_TRUE(requests);
  int lists = 0;
  // rfind at position 0 is a prefix test: counts the message-list requests the fake received.
  for (const auto& r : *requests) lists += r["path"].get<std::string>().rfind("/gmail/v1/users/me/messages?", 0) == 0;
  EXPECT_GE(lists, 2);
  ojson settings = ask({{"type", "get_settings"}}, "settings");
  // State after a completed sign-in; the secrets checked next include the rotated refresh token
  // the fake issued.
  EXPECT_EQ(settings["gmail_status"]["state"], "signed_in");
  expect_no_secret_anywhere({"ya29.fresh-access", "1//rotated-refresh", "client-secret-1"},
                            {settings.dump(), last_.dump()});
}

TEST_F(WebConnectors, AnExpiredGmailTokenIsRefreshedWithoutTheBrowser) {
  // Started disabled: the token file names the fake's endpoint, known only once it runs.
  start({}, R"(, "gmail_connector": {"enabled": false})");
  std::string fake = "http://127.0.0.1:" + std::to_string(fake_port_);
  // A token whose expiry is long past, with its refresh token and token address at the fake, so
  // the service must refresh instead of opening the browser.
  home_.write(".ostrel/gmail-token.json",
              R"({"token": "ya29.stale", "refresh_token": "1//old-refresh", "token_uri": ")" + fake +
                  R"(/token", "client_id": "client-1.apps.example", "client_secret": "client-secret-1",
                  "scopes": ["https://www.googleapis.com/auth/gmail.modify"], "expiry": "2020-01-01T00:00:00Z"})");
  // Enabling through save_gmail_config leads to the first fetch with this token file.
  ojson saved = ask({{"type", "save_gmail_config"}, {"enabled", true}, {"import_starred", true},
                     {"labels", ojson::array()}, {"archive_after_import", false}, {"max_results", 20}},
                    "gmail_config_saved");
  EXPECT_EQ(saved["success"], true);
  EXPECT_EQ(wait_for_items("gmail", 2).size(), 2u);
  // The refresh replaced the stale access token in the file and kept owner-only permissions.
  EXPECT_NE(home_.read(".ostrel/gmail-token.json").find("ya29.fresh-access"), std::string::npos);
  EXPECT_EQ(mode_of(home_.path() / ".ostrel" / "gmail-token.json"), 0600u);
  // No address ever reached the browser script.
  EXPECT_EQ(home_.read("opened.txt"), "");
  expect_no_secret_anywhere({"ya29.stale", "1//old-refresh", "ya29.fresh-access"}, {saved.dump()});
}

TEST_F(WebConnectors, ASignInAnswerWithTheWrongStateIsRefused) {
  // --tamper-state is passed to the fake; the service must refuse the sign-in answer and log why.
  start({"--tamper-state"}, R"(, "gmail_connector": {"enabled": true})");
  ASSERT_TRUE(service_->wait_for_log("wrong state", std::chrono::seconds(30))) << service_->log();
  EXPECT_FALSE(fs::exists(home_.path() / ".ostrel" / "gmail-token.json"));
  // Searching the raw JSON text for the quoted path: no token exchange was attempted.
  EXPECT_EQ(fake_requests().find("\"/token\""), std::string::npos);
  ojson settings = ask({{"type", "get_settings"}}, "settings");
  // The refusal leaves the connector signed out, with the reason in its error.
  EXPECT_EQ(settings["gmail_status"]["state"], "signed_out");
  EXPECT_NE(settings["gmail_status"]["error"].get<std::string>().find("wrong state"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::test
