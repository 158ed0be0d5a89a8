#pragma once
// Which of many keywords occur in a text, found in one pass over the text (Aho-Corasick).
//
// Keywords and text are compared byte for byte: callers bring both into one form first (the
// routing rules fold them). Example: keywords {"he", "she", "hers"} over "ushers" mark all three.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class KeywordAutomaton {
 public:
  KeywordAutomaton();
  explicit KeywordAutomaton(const std::vector<std::string>& keywords);

  std::size_t keyword_count() const { return keyword_count_; }

  // Sets found[i] for every keyword i that occurs in `text`; other entries are left as they are.
  // `found` must have keyword_count() entries. An empty keyword occurs in every text.
  void mark_occurring(std::string_view text, std::vector<char>& found) const;

 private:
  using State = std::int32_t;
  State step(State state, unsigned char byte) const {
    return next_[static_cast<std::size_t>(state) * classes_ + byte_class_[byte]];
  }
  void add_keyword(std::string_view keyword, int id);
  void link_states();

  std::size_t keyword_count_ = 0;
  // Bytes that occur in no keyword share class 0, which keeps the table narrow.
  std::uint16_t byte_class_[256] = {};
  std::size_t classes_ = 1;
  std::vector<State> next_;             // state * classes_ + class -> state (a full DFA)
  std::vector<std::vector<int>> ends_;  // keywords that end at a state
  std::vector<State> next_end_;         // nearest shorter suffix state where keywords end
};

}  // namespace ostrel
