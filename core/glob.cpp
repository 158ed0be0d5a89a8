/*
 * Matches a whole name against a shell wildcard pattern through the C library's fnmatch.
 */
#include "core/glob.h"

#include <fnmatch.h>

#include <string>

namespace ostrel {

bool glob_match(std::string_view pattern, std::string_view name) {
  // The copies give fnmatch the NUL-terminated strings that a string_view cannot promise.
  std::string p(pattern), n(name);
  // FNM_NOESCAPE reads a backslash as a literal character, and fnmatch returns zero on a match.
  return ::fnmatch(p.c_str(), n.c_str(), FNM_NOESCAPE) == 0;
}

}  // namespace ostrel
