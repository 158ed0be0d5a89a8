#include "core/keyword_automaton.h"

#include <algorithm>
#include <deque>

namespace ostrel {

namespace {
constexpr std::uint32_t kUnset = ~std::uint32_t{0};
}

KeywordAutomaton::KeywordAutomaton() : next_(1, 0), ends_(1), last_class_(1, 0), next_end_(1, 0) {}

KeywordAutomaton::KeywordAutomaton(const std::vector<std::string>& keywords)
    : keyword_count_(keywords.size()) {
  for (const std::string& keyword : keywords) {
    longest_ = std::max(longest_, keyword.size());
    for (unsigned char b : keyword) {
      if (byte_class_[b] == 0) byte_class_[b] = static_cast<std::uint16_t>(classes_++);
    }
  }
  next_.assign(classes_, kUnset);
  ends_.resize(1);
  last_class_.resize(1);
  for (std::size_t i = 0; i < keywords.size(); ++i) add_keyword(keywords[i], static_cast<int>(i));
  link_states();
  read_text_as_folded();
}

void KeywordAutomaton::add_keyword(std::string_view keyword, int id) {
  State row = 0;
  for (unsigned char b : keyword) {
    State& to = next_[row + byte_class_[b]];
    if (to == kUnset) {
      to = static_cast<State>(next_.size());
      ends_.emplace_back();
      last_class_.push_back(byte_class_[b]);
      next_.resize(next_.size() + classes_, kUnset);
    }
    row = next_[row + byte_class_[b]];
  }
  ends_[index(row)].push_back(id);
}

// Breadth first, so that a state's failure state is complete before the state itself: missing
// moves become the failure state's moves, and each state learns the nearest suffix state where
// keywords end. The root's keywords (the empty one) are marked before any scan, so the root
// counts as a state where none end.
void KeywordAutomaton::link_states() {
  std::vector<State> fail(ends_.size(), 0);
  next_end_.assign(ends_.size(), 0);
  std::deque<State> queue;
  for (std::size_t c = 0; c < classes_; ++c) {
    if (next_[c] == kUnset) {
      next_[c] = 0;
    } else {
      queue.push_back(next_[c]);
    }
  }
  while (!queue.empty()) {
    State row = queue.front();
    queue.pop_front();
    for (std::size_t c = 0; c < classes_; ++c) {
      State& to = next_[row + c];
      State via_fail = next_[fail[index(row)] + c];
      if (to == kUnset) {
        to = via_fail;
        continue;
      }
      fail[index(to)] = via_fail;
      next_end_[index(to)] =
          via_fail != 0 && !ends_[index(via_fail)].empty() ? via_fail : next_end_[index(via_fail)];
      queue.push_back(to);
    }
  }
  // Moves into a state where keywords end carry the mark; every row is final by now.
  for (State& to : next_) {
    std::size_t i = index(to);
    if (to != 0 && (!ends_[i].empty() || next_end_[i] != 0)) to |= kEnds;
  }
}

// Capitals take the moves of small letters and white space those of the blank; a blank after a
// blank leaves the state as it is. Folded text has neither, so it reads the same as before.
void KeywordAutomaton::read_text_as_folded() {
  for (unsigned char b = 'A'; b <= 'Z'; ++b) byte_class_[b] = byte_class_[b - 'A' + 'a'];
  const std::uint16_t blank = byte_class_[static_cast<unsigned char>(' ')];
  for (unsigned char b : {'\t', '\n', '\v', '\f', '\r'}) byte_class_[b] = blank;
  // Without a keyword that holds a blank, white space leads back to the root like any byte that
  // is in no keyword.
  if (blank == 0) return;
  for (std::size_t i = 1; i < ends_.size(); ++i) {
    if (last_class_[i] != blank) continue;
    // No keyword ends in a blank, so the state carries no mark.
    State row = static_cast<State>(i * classes_);
    next_[row + blank] = row;
  }
}

namespace {

bool is_white(unsigned char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// Where a second scan may start so that it sees every occurrence that ends at or after `mid`:
// far enough back for the longest keyword, a run of white space counting as one blank.
std::size_t overlap_start(std::string_view text, std::size_t mid, std::size_t longest) {
  std::size_t i = mid;
  for (std::size_t units = 0; i > 0 && units <= longest; ++units) {
    --i;
    if (!is_white(static_cast<unsigned char>(text[i]))) continue;
    while (i > 0 && is_white(static_cast<unsigned char>(text[i - 1]))) --i;
  }
  return i;
}

}  // namespace

void KeywordAutomaton::mark_occurring(std::string_view text, std::vector<char>& found) const {
  for (int id : ends_[0]) found[id] = 1;
  if (keyword_count_ == ends_[0].size()) return;
  // A state's keywords, and those of its suffix states, are marked the first time it is reached.
  std::vector<char> reported(ends_.size(), 0);
  // Takes a move's target with its mark and gives back the bare state.
  auto report = [&](State row) {
    row &= ~kEnds;
    for (State s = row; s != 0 && !reported[index(s)]; s = next_end_[index(s)]) {
      reported[index(s)] = 1;
      for (int id : ends_[index(s)]) found[id] = 1;
    }
    return row;
  };
  // Locals, so the loops need not reload them after each store to `found`.
  const State* next = next_.data();
  const std::uint16_t* byte_class = byte_class_;
  auto scan = [&](const unsigned char* p, const unsigned char* end) {
    for (State row = 0; p != end; ++p) {
      row = next[row + byte_class[*p]];
      if (row & kEnds) row = report(row);
    }
  };
  const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
  // Each move waits for the one before; two halves scanned side by side overlap their waits.
  // The second half starts early enough to see a keyword that crosses the middle.
  const std::size_t mid = text.size() / 2;
  const std::size_t second = overlap_start(text, mid, longest_);
  if (text.size() < kTwoHalvesFrom || second == 0) return scan(begin, begin + text.size());
  const unsigned char *a = begin, *b = begin + second;
  State row_a = 0, row_b = 0;
  for (const unsigned char* a_end = begin + mid; a != a_end; ++a, ++b) {
    row_a = next[row_a + byte_class[*a]];
    row_b = next[row_b + byte_class[*b]];
    if ((row_a | row_b) & kEnds) {
      if (row_a & kEnds) row_a = report(row_a);
      if (row_b & kEnds) row_b = report(row_b);
    }
  }
  // The second half is the longer by the overlap; it goes on from its state alone.
  for (const unsigned char* end = begin + text.size(); b != end; ++b) {
    row_b = next[row_b + byte_class[*b]];
    if (row_b & kEnds) row_b = report(row_b);
  }
}

}  // namespace ostrel
