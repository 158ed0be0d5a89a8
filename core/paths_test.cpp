/*
 * Tests the home-folder lookup, component-wise path containment, the plain-name check and the
 * WebSocket origin list.
 */
#include "core/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/origins.h"

namespace ostrel {
namespace {

TEST(Paths, HomeComesFromTheEnvironmentThenThePasswordDatabase) {
  const char* saved = std::getenv("HOME");
  std::string old = saved ? saved : "";
  ::setenv("HOME", "/tmp/some-home", 1);
  EXPECT_EQ(home_dir(), fs::path("/tmp/some-home"));
  ::unsetenv("HOME");
  // Without HOME, the password database or the root folder answers; either is absolute and
  // non-empty.
  EXPECT_FALSE(home_dir().empty());
  EXPECT_TRUE(home_dir().is_absolute());
  // HOME is restored only when it was set before; otherwise it stays unset.
  if (saved) ::setenv("HOME", old.c_str(), 1);
}

TEST(Paths, WithinComparesWholeNamesAfterResolving) {
  fs::path tmp = fs::temp_directory_path();
  EXPECT_TRUE(path_within(tmp / "a/b", tmp / "a"));
  // canonical_form strips root's trailing separator, so both name the same folder.
  EXPECT_TRUE(path_within(tmp / "a", tmp / "a/"));
  EXPECT_FALSE(path_within(tmp / "ab", tmp / "a"));
  // ".." is resolved before comparing, so this names a sibling of a.
  EXPECT_FALSE(path_within(tmp / "a/../b", tmp / "a"));
  EXPECT_FALSE(path_within(tmp, tmp / "a"));
}

TEST(Paths, PlainNames) {
  for (const char* ok : {"notes.md", "..hidden", "a b"}) EXPECT_TRUE(is_plain_name(ok)) << ok;
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "/abs"}) {
    EXPECT_FALSE(is_plain_name(bad)) << bad;
  }
  // Built with an explicit length so the NUL stays inside the string.
  EXPECT_FALSE(is_plain_name(std::string("a\0b", 3)));
}

TEST(Origins, OnlyTheDashboardsOwnOriginsAndNone) {
  EXPECT_TRUE(is_allowed_websocket_origin("", 8765));
  EXPECT_TRUE(is_allowed_websocket_origin("http://localhost:8765", 8765));
  EXPECT_TRUE(is_allowed_websocket_origin("http://127.0.0.1:8765", 8765));
  EXPECT_TRUE(is_allowed_websocket_origin(kDesktopAppOrigin, 8765));
  EXPECT_FALSE(is_allowed_websocket_origin("http://localhost:9999", 8765));
  EXPECT_FALSE(is_allowed_websocket_origin("http://evil.example", 8765));
  // Whole-string equality rejects a look-alike that only starts with an allowed origin.
  EXPECT_FALSE(is_allowed_websocket_origin("http://localhost:8765.evil.example", 8765));
  EXPECT_FALSE(is_allowed_websocket_origin("null", 8765));
}

}  // namespace
}  // namespace ostrel
