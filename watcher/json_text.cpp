/*
 * Produces JSON text without building a document. json_text_of quotes one string as compact JSON,
 * with non-ASCII escaped and invalid UTF-8 replaced. file_form_of_message reindents compact JSON
 * into two-space lines in a single pass that tracks only nesting depth and whether it is inside a
 * string.
 */
#include "watcher/json_text.h"

#include "core/json.h"

namespace ostrel {

std::string json_text_of(const std::string& text) {
  return ojson(text).dump(-1, ' ', true, nlohmann::detail::error_handler_t::replace);
}

std::string file_form_of_message(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() + compact.size() / 2);
  std::size_t depth = 0;
  auto new_line = [&out, &depth] {
    out += '\n';
    out.append(2 * depth, ' ');
  };
  bool in_string = false;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      out += c;
      // Inside a string a backslash copies the next character as well, so an escaped quote never
      // ends it.
      if (c == '\\') {
        if (++i < compact.size()) out += compact[i];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        // An empty container stays "{}" or "[]" on one line, with no line break and no change of
        // depth.
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out += compact[++i];
        } else {
          ++depth;
          new_line();
        }
        break;
      case '}':
      case ']':
        if (depth > 0) --depth;
        new_line();
        out += c;
        break;
      case ',':
        out += c;
        new_line();
        if (i + 1 < compact.size() && compact[i + 1] == ' ') ++i;
        break;
      case ':':
        out += ": ";
        if (i + 1 < compact.size() && compact[i + 1] == ' ') ++i;
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace ostrel
