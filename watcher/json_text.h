#pragma once
// Printing JSON that is already text: the file form of a compact message text, so a document put
// together from serialised pieces need not be parsed and built again to be written.
#include <string>
#include <string_view>

namespace ostrel {

// A text as a JSON string, the way dump_message prints it.
std::string json_text_of(const std::string& text);

// dump_file_json(v) from dump_message(v), for any value v: two-space indentation, "[]" and "{}"
// for empty containers. `compact` must be dump_message's output (or a splice of such texts).
std::string file_form_of_message(std::string_view compact);

}  // namespace ostrel
