/*
 * Derives a lower-cased scheme-and-authority origin from an absolute address. It uses that origin
 * to decide whether an address is one of the given page origins or an http(s) address. An address
 * with no usable origin gives "", and both checks then answer false.
 */
#include "core/url_policy.h"

#include <algorithm>
#include <cctype>

namespace ostrel {

std::string url_origin(const std::string& url) {
  size_t colon = url.find("://");
  if (colon == std::string::npos || colon == 0) return "";
  std::string scheme = url.substr(0, colon);
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "";
  size_t start = colon + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
  // user:password@host would let "http://ostrel://localhost@evil" pass a prefix test.
  if (authority.empty() || authority.find('@') != std::string::npos) return "";
  std::string origin = scheme + "://" + authority;
  std::transform(origin.begin(), origin.end(), origin.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return origin;
}

bool is_page_origin(const std::string& url, const std::vector<std::string>& origins) {
  std::string origin = url_origin(url);
  if (origin.empty()) return false;
  return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

bool is_web_url(const std::string& url) {
  std::string origin = url_origin(url);
  return origin.rfind("http://", 0) == 0 || origin.rfind("https://", 0) == 0;
}

}  // namespace ostrel
