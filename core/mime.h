#pragma once
// Media types of files served to a browser or a web view.
#include <string>
#include <string_view>

namespace ostrel {

// The bare media type for a file name, chosen by its extension (any case); no charset.
// Unknown extensions give "application/octet-stream".
std::string media_type_for_file(std::string_view file_name);

}  // namespace ostrel
