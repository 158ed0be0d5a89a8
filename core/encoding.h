#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// Standard base64 (with or without padding, white space ignored); nullopt for anything else.
std::optional<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);
// The URL-safe alphabet ("-" and "_" in place of "+" and "/"), with or without padding.
std::optional<std::string> base64url_decode(std::string_view text);

// A random version 4 UUID in its usual lower-case text form.
std::string uuid_v4();

// Valid UTF-8 with every invalid sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

}  // namespace ostrel
