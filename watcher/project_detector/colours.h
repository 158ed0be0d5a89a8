#pragma once
// Colour texts (six lower-case hexadecimal digits), the colour of a repository's editor
// workspace, and candidate brand colours found in its configuration and stylesheets.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// A CSS colour name (any case) or "#rgb" / "#rrggbb" (the "#" optional), as six lower-case
// digits; nothing for anything else.
std::optional<std::string> normalise_colour(const std::string& text);

// The value of a lower-case CSS colour name, or null.
const std::string* css_named_colour(const std::string& lower_name);

// `peacock.color`, else `workbench.colorCustomizations` / `titleBar.activeBackground`, of the
// workspace file in `repo`; nothing without a file or a usable colour.
std::optional<std::string> get_workspace_colour(const std::filesystem::path& repo,
                                                const std::optional<std::string>& workspace_file);

// Distinct candidate colours, most saturated first (the darker first among equals).
std::vector<std::string> detect_project_colours(const std::filesystem::path& repo);

// Sorts colour texts by that order.
void sort_by_saturation(std::vector<std::string>& colours);

}  // namespace ostrel
