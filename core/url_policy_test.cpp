/*
 * Checks both classifications against one app origin. The cases cover case differences, a
 * look-alike host, user info before the host, and schemes written without "://".
 */
#include "core/url_policy.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(UrlPolicy, OnlyTheAppsOwnOriginIsAPageOrigin) {
  const std::vector<std::string> origins = {"ostrel://localhost"};
  struct Case {
    const char* url;
    bool page;
    bool web;
  };
  const Case cases[] = {
      {"ostrel://localhost/", true, false},
      {"ostrel://localhost/projects?x=1#y", true, false},
      {"OSTREL://LOCALHOST/index.html", true, false},
      {"ostrel://localhost.evil.com/", false, false},
      {"ostrel://evil@localhost/", false, false},
      {"http://localhost:8765/", false, true},
      {"https://example.com/a", false, true},
      {"http://ostrel://localhost@evil/", false, true},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE adds the address to every failure inside the loop.
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_page_origin(c.url, origins), c.page);
    EXPECT_EQ(is_web_url(c.url), c.web);
  }
}

}  // namespace
}  // namespace ostrel
