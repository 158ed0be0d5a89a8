#pragma once
// File tests and bounded reads shared by the repository readers. Nothing here throws.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace ostrel::detector {

namespace fs = std::filesystem;

// Following links; false on any error.
bool is_dir(const fs::path& p);
bool is_file(const fs::path& p);
bool exists(const fs::path& p);

// A regular file's text when it is valid UTF-8, read up to `limit` bytes (a read cut at the limit
// keeps what it has). FIFOs, sockets and devices are never opened.
std::optional<std::string> read_utf8(const fs::path& p, std::size_t limit);

// The same, with bytes that are not UTF-8 skipped instead of failing the read.
std::optional<std::string> read_utf8_lenient(const fs::path& p, std::size_t limit);

// A whole JSON file of at most `limit` bytes; nothing when larger, unreadable or malformed.
std::optional<ojson> read_json(const fs::path& p, std::size_t limit);

// Removes // and /* */ comments outside strings, and commas before a closing bracket or brace.
std::string strip_json_comments(std::string_view text);

// Entries of a folder (not below it) in listing order; empty when it cannot be listed.
std::vector<fs::path> list_dir(const fs::path& dir);

constexpr std::size_t kSmallFileLimit = 1 << 20;  // notes, manifests, settings
constexpr std::size_t kLargeFileLimit = 8 << 20;  // stylesheets, package files

}  // namespace ostrel::detector
