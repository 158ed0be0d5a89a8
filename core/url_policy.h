#pragma once
// Which addresses the window may show and which the browser gets.
#include <string>
#include <vector>

namespace ostrel {

// "scheme://host[:port]" of an absolute address, lower-cased; "" when it has none.
std::string url_origin(const std::string& url);
bool is_page_origin(const std::string& url, const std::vector<std::string>& origins);
// http and https addresses only.
bool is_web_url(const std::string& url);

}  // namespace ostrel
