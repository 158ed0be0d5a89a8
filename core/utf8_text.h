#pragma once
// Small text helpers: UTF-8 checks, character-wise prefixes, trimming, and the two Unicode
// foldings the routing rules compare by.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// True when every byte sequence is valid UTF-8. With allow_cut_end, an incomplete sequence at the
// very end (a read that stopped mid-character) is accepted.
bool is_valid_utf8(std::string_view text, bool allow_cut_end = false);

// The text of a readable regular file holding valid UTF-8, read up to `limit` bytes; a character
// cut by the limit is dropped. nullopt for anything else.
std::optional<std::string> read_utf8_file(const std::filesystem::path& file, std::size_t limit);

// The first `count` characters (code points) of a UTF-8 text.
std::string utf8_prefix(std::string_view text, std::size_t count);

// Drops an incomplete UTF-8 sequence at the end of a text.
std::string_view drop_cut_utf8_tail(std::string_view text);

bool is_space_char(char c);  // space, tab, line feed, carriage return, vertical tab, form feed
std::string_view trim_view(std::string_view text);
std::string trim(std::string_view text);
std::string to_lower_ascii(std::string_view text);
bool starts_with_ci(std::string_view text, std::string_view prefix);

// NFKC, then every run of Unicode white space as one blank, then blanks trimmed at both ends.
std::string normalise_whitespace(std::string_view text);

// Unicode lower-case mapping (full mapping, not case folding). Invalid UTF-8 becomes U+FFFD.
std::string unicode_lower(std::string_view text);

}  // namespace ostrel
