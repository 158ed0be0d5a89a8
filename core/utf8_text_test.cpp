/*
 * Tests limited file reads against a regular file, a missing name, a folder and a named pipe, all
 * in a fresh temporary folder. Then it tests whitespace folding with NFKC and the lower-case
 * mapping on sample texts. The folder and pipe rows check that only regular files give text.
 */
#include "core/utf8_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

TEST(Utf8Text, ReadsOnlyValidTextFromRegularFiles) {
  std::string pattern = (fs::temp_directory_path() / "ostrel-utf8-XXXXXX").string();
  // mkdtemp fills in the trailing XXXXXX of the buffer in place, which is why pattern.data() is
  // passed.
  fs::path dir = ::mkdtemp(pattern.data());
  ASSERT_FALSE(dir.empty());
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");

  struct Case {
    const char* name;
    std::string content;  // empty: not written (an existing entry or nothing)
    std::size_t limit;
    std::optional<std::string> expected;
  };
  const std::string e_acute = "\xC3\xA9";
  // In the cut row, limit 4 reads "caf" plus the first byte of the é. That read is valid with a
  // cut end, and the tail is dropped to give "caf". In the bad-before-cut row, limit 2 still reads
  // the invalid 0xFF lead, so the result is nullopt.
  const Case cases[] = {
      {"plain.md", "caf" + e_acute, 100, "caf" + e_acute},
      {"cut.md", "caf" + e_acute, 4, "caf"},  // the limit falls inside the last character
      {"bad.md",
       "a\xFF"
       "b",
       100, std::nullopt},
      {"bad-before-cut.md",
       "\xFF"
       "abc",
       2, std::nullopt},
      {"missing.md", "", 100, std::nullopt},
      {"folder", "", 100, std::nullopt},
      {"pipe", "", 100, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows with empty content write nothing, so the pipe, the folder or the missing name is read
    // as it stands.
    if (!c.content.empty()) std::ofstream(dir / c.name, std::ios::binary) << c.content;
    EXPECT_EQ(read_utf8_file(dir / c.name, c.limit), c.expected);
  }
  fs::remove_all(dir);
}

TEST(NormaliseWhitespace, FoldsCompatibilityFormsAndUnicodeSpaces) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  a \t\n b  ", "a b"},
      {"a\u00a0b", "a b"},                   // no-break space
      {"a\u2003\u3000b", "a b"},             // em space, ideographic space
      {"a\u2028b", "a b"},                   // line separator
      {"\uff21\uff23\uff2d\uff25", "ACME"},  // full-width letters
      {"\ufb01le", "file"},                  // ligature
      {"e\u0301", "\u00e9"},                 // composed
      {"", ""},
      {" \u00a0 ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise_whitespace(c.in), c.out) << c.in;
}

// ß stays as it is and the Kelvin sign becomes an ASCII 'k', which shows mapping rather than
// folding.
TEST(UnicodeLower, MapsRatherThanFolds) {
  EXPECT_EQ(unicode_lower("ACME \u00c9T\u00c9"), "acme \u00e9t\u00e9");
  EXPECT_EQ(unicode_lower("Stra\u00dfe"), "stra\u00dfe");  // folding would give "strasse"
  EXPECT_EQ(unicode_lower("\u212a"), "k");                 // Kelvin sign
}

}  // namespace
}  // namespace ostrel
