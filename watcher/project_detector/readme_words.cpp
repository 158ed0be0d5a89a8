#include "watcher/project_detector/readme_words.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "core/utf8_text.h"

namespace ostrel {

namespace {

constexpr auto npos = std::string_view::npos;
// Words come early in a line; bracket matching over a longer one could take quadratic time.
constexpr std::size_t kLineLimit = 1024;

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_punct(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

// Index just past the bracket that closes the one at `open`, or npos.
std::size_t closing(std::string_view s, std::size_t open, char opener, char closer) {
  int depth = 0;
  for (std::size_t i = open; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == opener) {
      ++depth;
    } else if (s[i] == closer && --depth == 0) {
      return i + 1;
    }
  }
  return npos;
}

// Index past the target after a bracketed text ending at `close`: "(url)" or "[ref]"; npos
// when none follows.
std::size_t target_end(std::string_view s, std::size_t close) {
  if (close >= s.size()) return npos;
  if (s[close] == '(') return closing(s, close, '(', ')');
  if (s[close] == '[') return closing(s, close, '[', ']');
  return npos;
}

// Images dropped, links replaced by their texts, backslash escapes resolved.
std::string inline_text(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '\\' && i + 1 < s.size() && is_ascii_punct(s[i + 1])) {
      out += s[i + 1];
      i += 2;
      continue;
    }
    const bool image = s.substr(i, 2) == "![";
    if (image || s[i] == '[') {
      const std::size_t open = image ? i + 1 : i;
      const std::size_t close = closing(s, open, '[', ']');
      const std::size_t end = close == npos ? npos : target_end(s, close);
      if (end != npos || (image && close != npos)) {
        if (!image) out += inline_text(s.substr(open + 1, close - open - 2));
        i = end != npos ? end : close;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

// "<b>", "</div>", "<img src=...": a tag name right after "<" or "</". Autolinks such as
// "<https://x.org>" and a "<" in prose are not tags.
bool tag_starts(std::string_view s, std::size_t i) {
  std::size_t j = i + 1;
  if (j < s.size() && s[j] == '/') ++j;
  if (j >= s.size() || !is_ascii_letter(s[j])) return false;
  while (j < s.size() && (is_ascii_letter(s[j]) || (s[j] >= '0' && s[j] <= '9') || s[j] == '-')) {
    ++j;
  }
  return j == s.size() || s[j] == '>' || s[j] == '/' || is_space_char(s[j]);
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

std::string collapse_spaces(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (is_space_char(c)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string_view drop_block_marks(std::string_view line) {
  if (!line.empty() && line.front() == '#') {
    while (!line.empty() && line.front() == '#') line.remove_prefix(1);
    return trim_view(line);
  }
  while (!line.empty() && line.front() == '>') line = trim_view(line.substr(1));
  if (line.size() > 1 && (line[0] == '-' || line[0] == '*' || line[0] == '+') &&
      is_space_char(line[1])) {
    line = trim_view(line.substr(1));
  }
  return line;
}

// Reads a README line by line; an HTML tag or comment may go on over several lines.
class MarkupStripper {
 public:
  bool in_html() const { return in_tag_ || in_comment_; }

  std::string words(std::string_view line) {
    const std::string plain = without_html(line);
    const std::string_view body = drop_block_marks(trim_view(plain));
    std::string text = inline_text(body);
    replace_all(text, "**", "");
    replace_all(text, "`", "");
    for (auto [entity, character] : kEntities) replace_all(text, entity, character);
    // Where markup went, the spaces around it would double up; plain words stay as written.
    const bool markup_removed = plain.size() != line.size() || text != body;
    return markup_removed ? collapse_spaces(text) : text;
  }

 private:
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&nbsp;", " "}, {"&lt;", "<"},   {"&gt;", ">"}, {"&quot;", "\""},
      {"&#39;", "'"},  {"&apos;", "'"}, {"&amp;", "&"}};

  std::string without_html(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    while (i < s.size()) {
      if (in_comment_) {
        auto end = s.find("-->", i);
        if (end == npos) return out;
        in_comment_ = false;
        i = end + 3;
      } else if (in_tag_) {
        for (; i < s.size() && in_tag_; ++i) {
          if (quote_) {
            if (s[i] == quote_) quote_ = 0;
          } else if (s[i] == '"' || s[i] == '\'') {
            quote_ = s[i];
          } else if (s[i] == '>') {
            in_tag_ = false;
          }
        }
      } else if (s.substr(i, 4) == "<!--") {
        in_comment_ = true;
        i += 4;
      } else if (s[i] == '<' && tag_starts(s, i)) {
        in_tag_ = true;
        ++i;
      } else {
        out += s[i++];
      }
    }
    return out;
  }

  bool in_tag_ = false;
  bool in_comment_ = false;
  char quote_ = 0;
};

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// "[name]: https://..." defines a link target; it says nothing about the project.
bool is_link_definition(std::string_view line) {
  if (!starts_with(line, "[")) return false;
  const std::size_t close = closing(line, 0, '[', ']');
  return close != npos && close < line.size() && line[close] == ':';
}

// The alt text of a line that is one image, linked or not, whose picture lies in the repository:
// a logo naming the project. Badges come from other sites; an alt text that only says "logo"
// names nothing.
std::optional<std::string> logo_title(std::string_view line) {
  if (starts_with(line, "[![")) {
    const std::size_t close = closing(line, 0, '[', ']');
    if (close == npos || target_end(line, close) != line.size()) return std::nullopt;
    line = line.substr(1, close - 2);
  }
  if (!starts_with(line, "![")) return std::nullopt;
  const std::size_t alt_end = closing(line, 1, '[', ']');
  if (alt_end == npos || alt_end >= line.size() || line[alt_end] != '(') return std::nullopt;
  if (closing(line, alt_end, '(', ')') != line.size()) return std::nullopt;
  const std::string_view source = line.substr(alt_end + 1, line.size() - alt_end - 2);
  if (source.find(':') != npos || starts_with(trim_view(source), "//")) return std::nullopt;
  std::string alt = collapse_spaces(inline_text(line.substr(2, alt_end - 3)));
  const std::string lower = to_lower_ascii(alt);
  if (!has_words(alt) || lower.find("logo") != npos || lower.find("banner") != npos) {
    return std::nullopt;
  }
  return alt;
}

}  // namespace

bool has_words(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c >= 0 && u_isalnum(c)) return true;
  }
  return false;
}

std::optional<std::string> readme_description(std::string_view text) {
  if (starts_with(text, "\xEF\xBB\xBF")) text.remove_prefix(3);  // editors on Windows write a BOM
  MarkupStripper stripper;
  bool first = true;
  bool in_code = false;
  while (!text.empty() || first) {
    const std::size_t nl = text.find('\n');
    const std::string_view line =
        trim_view(drop_cut_utf8_tail(text.substr(0, std::min(nl, kLineLimit))));
    text.remove_prefix(nl == npos ? text.size() : nl + 1);
    if (first && line.empty()) return "";
    const bool at_first = first;
    first = false;
    if (!stripper.in_html()) {
      if (starts_with(line, "```") || starts_with(line, "~~~")) {
        in_code = !in_code;
        continue;
      }
      if (in_code || is_link_definition(line)) continue;
    }
    std::string words = stripper.words(line);
    if (has_words(words)) return words;
    if (at_first) {
      if (auto logo = logo_title(line)) return logo;
    }
  }
  return std::nullopt;
}

}  // namespace ostrel
