#include "core/keyword_automaton.h"

#include <gtest/gtest.h>

#include <random>

#include "core/filter_matcher.h"

namespace ostrel {
namespace {

// What the automaton must agree with: one search per keyword.
std::vector<char> searched_one_by_one(const std::vector<std::string>& keywords,
                                      std::string_view text) {
  std::vector<char> found(keywords.size(), 0);
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    found[i] = text.find(keywords[i]) != std::string_view::npos;
  }
  return found;
}

std::vector<char> scanned(const std::vector<std::string>& keywords, std::string_view text) {
  std::vector<char> found(keywords.size(), 0);
  KeywordAutomaton(keywords).mark_occurring(text, found);
  return found;
}

TEST(KeywordAutomaton, FindsOverlappingNestedAndRepeatedKeywords) {
  struct Case {
    std::vector<std::string> keywords;
    std::string text;
  } cases[] = {
      // Keywords inside and overlapping each other, found only through failure links.
      {{"he", "she", "his", "hers"}, "ushers"},
      {{"abcd", "bc", "c", "bcx"}, "abcx"},
      {{"aaa", "aa", "a", "aaaa"}, "aaa"},
      // A keyword that is a suffix of a longer one reached by another path.
      {{"ab", "xab", "b"}, "xxab"},
      // Twice the same keyword: both entries are marked.
      {{"dup", "dup", "up"}, "a dup"},
      // The empty keyword occurs everywhere, also in an empty text.
      {{"", "x"}, ""},
      {{"", "x"}, "yx"},
      // Nothing in common with the text, and bytes outside every keyword.
      {{"zeta", "eta"}, "alpha beta gamm\xff\x00"},
      // Multi-byte text is compared byte for byte.
      {{"caf\xc3\xa9", "\xc3\xa9t\xc3\xa9"}, "un caf\xc3\xa9 en \xc3\xa9t\xc3\xa9"},
      {{"keyword"}, "keywor"},  // cut one byte short
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scanned(c.keywords, c.text), searched_one_by_one(c.keywords, c.text)) << c.text;
  }
}

TEST(KeywordAutomaton, EmptySetAndMarksAreOnlyAdded) {
  std::vector<char> none;
  KeywordAutomaton().mark_occurring("anything", none);
  EXPECT_TRUE(none.empty());
  // A second text adds to what the first found; nothing is cleared.
  KeywordAutomaton automaton({"one", "two"});
  std::vector<char> found(2, 0);
  automaton.mark_occurring("one", found);
  automaton.mark_occurring("two", found);
  EXPECT_EQ(found, (std::vector<char>{1, 1}));
}

// Small alphabets make many overlaps; every text is checked against a search per keyword.
TEST(KeywordAutomaton, AgreesWithOneSearchPerKeywordOnRandomTexts) {
  std::mt19937 random(20261217);
  auto word = [&random](std::size_t max_length) {
    std::string w(random() % (max_length + 1), 'a');
    for (char& c : w) c = static_cast<char>('a' + random() % 3);
    return w;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> keywords(1 + random() % 12);
    for (std::string& k : keywords) k = word(5);
    std::string text = word(60);
    ASSERT_EQ(scanned(keywords, text), searched_one_by_one(keywords, text))
        << "round " << round << ", text " << text;
  }
}

// Plain ASCII is read as the routing fold would write it, so it needs no folding first.
TEST(KeywordAutomaton, ReadsPlainAsciiAsItsFoldedForm) {
  std::mt19937 random(1712);
  const std::string text_bytes = "aAbB x\t\n\r";
  const std::string keyword_bytes = "ab x";
  auto draw = [&random](const std::string& bytes, std::size_t max_length) {
    std::string w(random() % (max_length + 1), ' ');
    for (char& c : w) c = bytes[random() % bytes.size()];
    return w;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> keywords(1 + random() % 8);
    for (std::string& k : keywords) k = fold_rule_text(draw(keyword_bytes, 5));
    std::string text = draw(text_bytes, 40);
    ASSERT_EQ(scanned(keywords, text), searched_one_by_one(keywords, fold_rule_text(text)))
        << "round " << round << ", text '" << text << "'";
  }
  // Keywords without a blank: white space is a byte like any other outside them.
  EXPECT_EQ(scanned({"ab", "b"}, "A \t B"), (std::vector<char>{0, 1}));
}

// Long texts are scanned in parts side by side; keywords taken from around where the parts meet,
// some across a run of white space there, must be found.
TEST(KeywordAutomaton, LongTextsAgreeWhereThePartsMeet) {
  std::mt19937 random(4096);
  const std::string bytes = "aAbcX   \t\n";
  for (int round = 0; round < 200; ++round) {
    std::string text(4096 + random() % 2000, ' ');
    for (char& c : text) c = bytes[random() % bytes.size()];
    const std::string folded = fold_rule_text(text);
    std::vector<std::string> keywords;
    for (int k = 0; k < 12; ++k) {
      std::size_t length = 1 + random() % 16;
      std::size_t at = text.size() * (1 + k % 3) / 4 - random() % 16;
      keywords.push_back(fold_rule_text(text.substr(at, length)));
    }
    keywords.push_back("abcabcabcabcabcab");  // longer than any overlap and likely absent
    ASSERT_EQ(scanned(keywords, text), searched_one_by_one(keywords, folded)) << "round " << round;
  }
}

}  // namespace
}  // namespace ostrel
