#include "router/embedding/wordpiece_tokenizer.h"

#include <gtest/gtest.h>

namespace ostrel::embedding {
namespace {

// A vocabulary small enough to check every id by hand: the id is the position in this list.
const std::vector<std::string> kVocab = {"[PAD]", "[UNK]", "[CLS]", "[SEP]",             // 0-3
                                         "hello", "world", ",",     "!",                 // 4-7
                                         "cafe",  "naive", "un",    "##aff",  "##able",  // 8-12
                                         "play",  "##ing", "##in",  "中",     "国",
                                         "$",     "5",                                    // 13-19
                                         "a",     "e",     "##e",   "[MASK]", "résumé"};  // 20-24

WordPieceTokenizer tokenizer() {
  std::string error;
  auto t = WordPieceTokenizer::from_tokens(kVocab, &error);
  EXPECT_TRUE(t) << error;
  return *t;
}

TEST(WordPieceTokenizerTest, TokenIdsOfHandCheckedTexts) {
  struct Case {
    std::string text;
    std::vector<std::int32_t> ids;
  };
  const Case cases[] = {
      {"Hello, World!", {2, 4, 6, 5, 7, 3}},
      {"  HELLO\t\nworld  ", {2, 4, 5, 3}},
      {"Café NAÏVE", {2, 8, 9, 3}},                       // accents stripped after lower case
      {"résumé", {2, 1, 3}},                              // so an accented entry never matches
      {"unaffable playing", {2, 10, 11, 12, 13, 14, 3}},  // longest piece first: ##ing, not ##in
      {"unaffablex", {2, 1, 3}},                          // one unspellable piece: the whole word
      {"hello中国world", {2, 4, 16, 17, 5, 3}},           // ideographs stand alone
      {"$5", {2, 18, 19, 3}},                             // ASCII symbols split like punctuation
      {"hello\u00a0world", {2, 4, 5, 3}},                 // a no-break space separates
      {"hel\u200blo wor\x01ld", {2, 4, 5, 3}},            // format and control characters vanish
      {"a\xff"
       "e",
       {2, 20, 22, 3}},             // a broken byte is dropped
      {"[MASK]", {2, 1, 1, 1, 3}},  // no special tokens from text
      {"", {2, 3}},
      {std::string(101, 'e'), {2, 1, 3}},  // too long to split
      {std::string(100, 'e'),
       [] {
         std::vector<std::int32_t> ids{2, 21};
         ids.insert(ids.end(), 99, 22);
         ids.push_back(3);
         return ids;
       }()},
  };
  WordPieceTokenizer t = tokenizer();
  for (const Case& c : cases) {
    EXPECT_EQ(t.encode(c.text, 256), c.ids) << c.text;
  }
}

TEST(WordPieceTokenizerTest, CutsLongTextsKeepingTheClosingToken) {
  WordPieceTokenizer t = tokenizer();
  std::string text;
  for (int i = 0; i < 300; ++i) text += "hello ";
  std::vector<std::int32_t> ids = t.encode(text, 256);
  ASSERT_EQ(ids.size(), 256u);
  EXPECT_EQ(ids.front(), 2);
  EXPECT_EQ(ids[254], 4);
  EXPECT_EQ(ids.back(), 3);
  // A word whose pieces straddle the cut keeps the pieces that fit.
  EXPECT_EQ(t.encode("hello unaffable", 5), (std::vector<std::int32_t>{2, 4, 10, 11, 3}));
}

TEST(WordPieceTokenizerTest, RefusesAVocabularyWithoutItsSpecialTokens) {
  std::string error;
  EXPECT_FALSE(WordPieceTokenizer::from_tokens({"[PAD]", "[UNK]", "[CLS]", "hello"}, &error));
  EXPECT_NE(error.find("[SEP]"), std::string::npos);
  EXPECT_FALSE(WordPieceTokenizer::load("/nonexistent/vocab.txt", &error));
}

}  // namespace
}  // namespace ostrel::embedding
