#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel {

// The technologies a repository uses, from the files at the top of its folder: distinct names
// sorted by character code. Never fails.
std::vector<std::string> detect_tech_stack(const std::filesystem::path& repo);

}  // namespace ostrel
