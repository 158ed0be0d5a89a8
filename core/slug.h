#pragma once
#include <string>
#include <string_view>

namespace ostrel {

// Lower-cased; every run of characters other than a-z and 0-9 becomes one "-"; "-" trimmed at
// both ends. A name with none of those characters gives "".
std::string slugify(std::string_view text);

}  // namespace ostrel
