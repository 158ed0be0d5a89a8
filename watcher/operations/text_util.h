#pragma once
#include "core/utf8_text.h"

#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// Split at "\n"; a trailing "\n" gives a last empty piece, so joining gives the text back.
std::vector<std::string> split_lines(std::string_view text);
std::string join_lines(const std::vector<std::string>& lines);

}  // namespace ostrel
