#pragma once
// File tests and bounded reads shared by the repository readers. Nothing here throws.
#include <cstddef>
#include <filesystem>
#include <functional>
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

// Folders no walk below a repository enters: dependencies, build output, test snapshots and hidden
// folders (a Python virtual environment or a Rust target folder alone holds tens of thousands of
// files that are not the project's own).
bool is_skipped_folder(std::string_view name);

struct WalkLimits {
  int max_depth;            // folder levels below the root whose entries are read
  std::size_t max_entries;  // entries read in all before the walk gives up
};

// Calls `on_file` with the path relative to `root` of every regular file below it, hidden names
// and skipped folders passed over, links to folders not followed, unreadable folders left out.
// `on_file` returns false to stop. Returns false when the walk stopped at `max_entries`.
bool walk_files(const fs::path& root, const WalkLimits& limits,
                const std::function<bool(const fs::path& relative)>& on_file);

constexpr std::size_t kWalkEntryLimit = 100'000;

constexpr std::size_t kSmallFileLimit = 1 << 20;  // notes, manifests, settings
constexpr std::size_t kLargeFileLimit = 8 << 20;  // stylesheets, package files

}  // namespace ostrel::detector
