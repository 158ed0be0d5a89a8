#pragma once
// The description a README gives: its first line, or when that line is markup (a banner, a logo,
// a row of badges) the first line that has words.
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// The first line of a README's text as plain words: heading marks, HTML tags (also when a tag
// runs over several lines), Markdown images and badges removed, link texts kept. An empty first
// line gives "". When the first line has no words: the alt text of a lone logo image from inside
// the repository, else the first later line with words outside code blocks and link definitions.
// Nothing when no line has words. Not cut to any length.
std::optional<std::string> readme_description(std::string_view text);

// True when the text holds a letter or digit of any script.
bool has_words(std::string_view text);

}  // namespace ostrel
