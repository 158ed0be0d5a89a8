/*
 * Splits text into lines at "\n" and joins lines back together with "\n" between them.
 */
#include "watcher/operations/text_util.h"

namespace ostrel {

// Empty text gives one empty line, and "a\nb\n" gives "a", "b" and "".
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      return lines;
    }
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // No newline is added after the last line.
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace ostrel
