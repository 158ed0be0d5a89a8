#pragma once
// The filter file as the dashboard edits it: the template written when it is missing, the check
// before a save, and the blank rule added for the user to fill in.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

namespace fs = std::filesystem;

// ~/.claude/inbox-filters.yaml under `home`.
fs::path inbox_filters_path(const fs::path& home);

// The commented example written when the file is missing.
extern const std::string_view kFilterTemplate;

// Writes the template when the file is missing (its folder created as needed). An error text.
std::optional<std::string> ensure_filter_file(const fs::path& path);

// Why a text may not replace the filter file: "Invalid YAML: ..." when it does not parse, or a
// note when it parses but no reader could take rules from it. nullopt when it may.
std::optional<std::string> check_filter_text(std::string_view text);

// Checks the text and replaces the file with it atomically (its folder created as needed). An
// error text; the file is untouched then.
std::optional<std::string> save_filter_text(const fs::path& path, std::string_view text);

// The text with the blank rule added at the end of the `filters` list (or, when the file has no
// `filters` key yet, a new one). nullopt when the rule cannot be added so that the file still
// reads with one more rule (a list written in flow style, a file that does not parse).
std::optional<std::string> with_blank_rule(std::string_view text);

// Ensures the file and adds the blank rule to it atomically. An error text.
std::optional<std::string> add_blank_filter(const fs::path& path);

}  // namespace ostrel
