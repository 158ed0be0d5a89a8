/*
 * Tests the MIME lookup by extension, including an upper-case extension and unknown or missing
 * ones. Also tests the Host check, which accepts only the three loopback names with exactly the
 * service port, in any letter case.
 */
#include "watcher/http_static.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(HttpStatic, MimeTypesByExtension) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"index.html", "text/html"},
      {"app.js", "text/javascript"},
      {"mod.mjs", "text/javascript"},
      {"style.CSS", "text/css"},
      {"data.json", "application/json"},
      {"logo.svg", "image/svg+xml"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"favicon.ico", "image/vnd.microsoft.icon"},
      {"site.webmanifest", "application/manifest+json"},
      {"font.woff2", "font/woff2"},
      {"robots.txt", "text/plain"},
      {"blob.xyz", "application/octet-stream"},
      {"noextension", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(mime_type_for(name), type) << name;
}

TEST(HttpStatic, OnlyLoopbackHostsWithTheServicePort) {
  EXPECT_TRUE(is_allowed_host("localhost:8765", 8765));
  EXPECT_TRUE(is_allowed_host("127.0.0.1:8765", 8765));
  EXPECT_TRUE(is_allowed_host("[::1]:8765", 8765));
  EXPECT_TRUE(is_allowed_host("LocalHost:8765", 8765));
  // The rejected hosts cover an empty header, a missing port, a wrong port, another host, a
  // look-alike that starts with localhost, and a port with an extra digit.
  for (const char* host : {"", "localhost", "localhost:80", "evil.example:8765",
                           "localhost.evil.example:8765", "127.0.0.1:87650"}) {
    EXPECT_FALSE(is_allowed_host(host, 8765)) << host;
  }
}

}  // namespace
}  // namespace ostrel
