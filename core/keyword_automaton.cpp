#include "core/keyword_automaton.h"

#include <deque>

namespace ostrel {

KeywordAutomaton::KeywordAutomaton() : next_(1, 0), ends_(1), next_end_(1, -1) {}

KeywordAutomaton::KeywordAutomaton(const std::vector<std::string>& keywords)
    : keyword_count_(keywords.size()) {
  for (const std::string& keyword : keywords) {
    for (unsigned char b : keyword) {
      if (byte_class_[b] == 0) byte_class_[b] = static_cast<std::uint16_t>(classes_++);
    }
  }
  next_.assign(classes_, -1);
  ends_.resize(1);
  for (std::size_t i = 0; i < keywords.size(); ++i) add_keyword(keywords[i], static_cast<int>(i));
  link_states();
}

void KeywordAutomaton::add_keyword(std::string_view keyword, int id) {
  State state = 0;
  for (unsigned char b : keyword) {
    std::size_t slot = static_cast<std::size_t>(state) * classes_ + byte_class_[b];
    if (next_[slot] < 0) {
      next_[slot] = static_cast<State>(ends_.size());
      ends_.emplace_back();
      next_.resize(next_.size() + classes_, -1);
    }
    state = next_[slot];
  }
  ends_[static_cast<std::size_t>(state)].push_back(id);
}

// Breadth first, so that a state's failure state is complete before the state itself: missing
// moves become the failure state's moves, and each state learns the nearest suffix state where
// keywords end.
void KeywordAutomaton::link_states() {
  std::vector<State> fail(ends_.size(), 0);
  next_end_.assign(ends_.size(), -1);
  std::deque<State> queue;
  for (std::size_t c = 0; c < classes_; ++c) {
    State& to = next_[c];
    if (to < 0) {
      to = 0;
    } else {
      queue.push_back(to);  // fail stays the root; the root's keywords are the empty ones
      if (!ends_[0].empty()) next_end_[static_cast<std::size_t>(to)] = 0;
    }
  }
  while (!queue.empty()) {
    State state = queue.front();
    queue.pop_front();
    for (std::size_t c = 0; c < classes_; ++c) {
      State& to = next_[static_cast<std::size_t>(state) * classes_ + c];
      State via_fail = next_[static_cast<std::size_t>(fail[state]) * classes_ + c];
      if (to < 0) {
        to = via_fail;
        continue;
      }
      fail[to] = via_fail;
      next_end_[to] = ends_[via_fail].empty() ? next_end_[via_fail] : via_fail;
      queue.push_back(to);
    }
  }
}

void KeywordAutomaton::mark_occurring(std::string_view text, std::vector<char>& found) const {
  for (int id : ends_[0]) found[id] = 1;
  if (keyword_count_ == ends_[0].size()) return;
  // A state's keywords, and those of its suffix states, are marked the first time it is reached.
  std::vector<char> reported(ends_.size(), 0);
  reported[0] = 1;
  State state = 0;
  for (unsigned char b : text) {
    state = step(state, b);
    State s = ends_[state].empty() ? next_end_[state] : state;
    while (s > 0 && !reported[s]) {
      reported[s] = 1;
      for (int id : ends_[s]) found[id] = 1;
      s = next_end_[s];
    }
  }
}

}  // namespace ostrel
