/*
 * Checks base64 decoding against padded, unpadded and spaced forms and a round trip of all 256
 * byte values, rejection of bad characters and misplaced or excess padding, the URL-safe alphabet,
 * the UUID shape and uniqueness over 200 draws, and how many replacements each kind of bad UTF-8
 * gives.
 */
#include "core/encoding.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace ostrel {
namespace {

TEST(Base64, DecodesValidForms) {
  EXPECT_EQ(base64_decode("aGVsbG8="), "hello");
  EXPECT_EQ(base64_decode("aGVsbG8"), "hello");
  EXPECT_EQ(base64_decode("aGVs\nbG8=\r\n"), "hello");
  EXPECT_EQ(base64_decode(""), "");
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
}

TEST(Base64, RejectsBadInput) {
  // "aG=Vs" has data after padding, "====" has no data and too much padding, and the forms ending
  // in "-" or "_" use URL-safe characters the standard decoder does not know.
  for (const char* bad : {"a", "aGVsbG8===", "aGVs*bG8=", "aG=Vs", "====", "aGVsbG8-", "aGVsbG8_",
                          "a===", "\xff\xfe"}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

TEST(Base64, UrlSafeAlphabet) {
  EXPECT_EQ(base64url_decode("-_8"), "\xfb\xff");
  EXPECT_EQ(base64url_decode("aGk"), "hi");
  EXPECT_FALSE(base64url_decode("+/8="));
  EXPECT_FALSE(base64url_decode("a"));
}

TEST(Uuid, IsVersion4AndUnique) {
  std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = uuid_v4();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Utf8, InvalidSequencesAreReplaced) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // four-byte character kept
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC3", r},                          // cut short
      {"\xC0\xAF", r + r},                  // overlong
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
  };
  // Each byte of a rejected sequence becomes one replacement, which is why the surrogate gives
  // three and the character above the range gives four.
  for (const auto& c : cases) EXPECT_EQ(sanitize_utf8(c.in), c.want);
}

}  // namespace
}  // namespace ostrel
