#pragma once
// Which of many keywords occur in a text, found in one pass over the text (Aho-Corasick).
//
// Keywords and text are compared byte for byte, except that the text is read the way the routing
// rules fold plain ASCII: capital letters as small ones, and every run of ASCII white space as one
// blank. Keywords are given folded (no capitals, single blanks, no blank at either end), so text
// that is plain ASCII needs no folding first and folded text reads as it stands.
// Example: keywords {"he", "she", "hers", "a b"} over "USHERS a \t B" mark all four.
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
  // A state is the offset of its row in next_; the top bit of a move marks a state at which some
  // keyword ends (its own, or one of a suffix state), so the scan loop tests one bit per byte.
  using State = std::uint32_t;
  static constexpr State kEnds = State{1} << 31;
  std::size_t index(State row) const { return row / classes_; }
  void add_keyword(std::string_view keyword, int id);
  void link_states();
  void read_text_as_folded();

  // Shorter texts are scanned in one go.
  static constexpr std::size_t kTwoHalvesFrom = 4096;

  std::size_t keyword_count_ = 0;
  std::size_t longest_ = 0;  // bytes of the longest keyword
  // Bytes that occur in no keyword share class 0, which keeps the table narrow.
  std::uint16_t byte_class_[256] = {};
  std::size_t classes_ = 1;
  std::vector<State> next_;                // row + class -> row of the next state, with kEnds
  std::vector<std::vector<int>> ends_;     // by state index: keywords that end there
  std::vector<std::uint16_t> last_class_;  // by state index: class of the byte that led there
  std::vector<State> next_end_;            // by state index: row of the nearest suffix state where
                                           // keywords end, or 0 (the root) for none
};

}  // namespace ostrel
