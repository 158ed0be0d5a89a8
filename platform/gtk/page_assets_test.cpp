/*
 * Checks load_page_asset against a throwaway folder made with mkdtemp, which holds a public/ page
 * with secret.txt beside it. It also checks mime_type_for against a table of names. Each served
 * case compares the bytes and the media type, then releases the GBytes, since the caller owns
 * them.
 */
#include "platform/gtk/page_assets.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

TEST(PageAssets, ServesFilesWithSinglePageFallback) {
  std::string pattern = (fs::temp_directory_path() / "ostrel-assets-XXXXXX").string();
  fs::path root = ::mkdtemp(pattern.data());
  fs::path page = root / "public";
  fs::create_directories(page / "assets");
  fs::create_directories(page / "docs");
  std::ofstream(page / "index.html") << "INDEX";
  std::ofstream(page / "assets" / "app.js") << "JS";
  std::ofstream(page / "docs" / "index.html") << "DOCS";
  // Sits one level above the served folder, so any case that returns it has escaped the root.
  std::ofstream(root / "secret.txt") << "SECRET";

  struct Case {
    const char* path;
    const char* body;  // nullptr: not served
    const char* mime;
  };
  // "/docs" serves docs/index.html, and an app route falls back to the root index. %61 decodes to
  // 'a', and both plain and percent-encoded '..' are refused.
  const Case cases[] = {
      {"/", "INDEX", "text/html; charset=utf-8"},
      {"/assets/app.js", "JS", "text/javascript; charset=utf-8"},
      {"/assets/%61pp.js", "JS", "text/javascript; charset=utf-8"},
      {"/docs", "DOCS", "text/html; charset=utf-8"},
      {"/projects/acme", "INDEX", "text/html; charset=utf-8"},  // a route of the app
      {"/assets/missing.js", nullptr, ""},
      {"/../secret.txt", nullptr, ""},
      {"/%2e%2e/secret.txt", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto asset = load_page_asset(c.path, page);
    if (!c.body) {
      EXPECT_FALSE(asset);
      continue;
    }
    ASSERT_TRUE(asset);
    gsize size;
    auto* data = static_cast<const char*>(g_bytes_get_data(asset->bytes, &size));
    EXPECT_EQ(std::string(data, size), c.body);
    EXPECT_EQ(asset->mime_type, c.mime);
    g_bytes_unref(asset->bytes);
  }
  // Only reached when no ASSERT failed, so a failing case leaves the temporary folder behind.
  fs::remove_all(root);
}

TEST(PageAssets, MediaTypesOfThePage) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.HTML", "text/html; charset=utf-8"},
      {"app.mjs", "text/javascript; charset=utf-8"},
      {"notes.txt", "text/plain; charset=utf-8"},
      {"data.json", "application/json"},
      {"favicon.ico", "image/x-icon"},
      {"ping.wav", "audio/wav"},
      {"old.htm", "application/octet-stream"},
      {"font.otf", "application/octet-stream"},
      {"readme.md", "application/octet-stream"},
      {"noextension", "application/octet-stream"},
  };
  // Extensions are matched case-insensitively, as "index.HTML" shows.
  for (const auto& [name, type] : cases) EXPECT_EQ(mime_type_for(name), type) << name;
}

}  // namespace
}  // namespace ostrel
