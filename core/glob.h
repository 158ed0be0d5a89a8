#pragma once
#include <string_view>

namespace ostrel {

// Shell-style match of a whole name: "*", "?", "[seq]", "[!seq]"; case-sensitive, no escapes,
// "*" also matches "/" and a leading ".".
bool glob_match(std::string_view pattern, std::string_view name);

}  // namespace ostrel
