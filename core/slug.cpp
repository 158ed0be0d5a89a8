/*
 * Turns text into a lower-case slug of ASCII letters and digits, joined by single dashes.
 */
#include "core/slug.h"

namespace ostrel {

std::string slugify(std::string_view text) {
  std::string out;
  bool pending_dash = false;
  for (unsigned char c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!keep) {
      pending_dash = true;
      continue;
    }
    // A dash is written only before a kept character and never first, so "--a--" gives "a".
    if (pending_dash && !out.empty()) out += '-';
    pending_dash = false;
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace ostrel
