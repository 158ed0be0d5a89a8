#pragma once
// Small readings of a repository folder that go into its record.
#include <filesystem>
#include <string>

namespace ostrel {

// At most 80 characters: README.md's first line, else package.json's description, else the
// purpose or first text line of CLAUDE.md, else "".
std::string get_project_description(const std::filesystem::path& repo);

// The address after "**Homepage:**" in CLAUDE.md, or "".
std::string get_homepage_url(const std::filesystem::path& repo);

// Test files under tests/, test/, __tests__/ and src/ and at the top, dependency and build
// folders left out.
int count_test_files(const std::filesystem::path& repo);

// True when .vscode/tasks.json has a task that runs when the folder opens.
bool has_auto_run_tasks(const std::filesystem::path& repo);

}  // namespace ostrel
