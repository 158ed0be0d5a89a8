#pragma once
// Small readings of a repository folder that go into its record.
#include <filesystem>
#include <string>

#include "watcher/project_detector/detector_io.h"

namespace ostrel {

// At most 80 characters: README.md's first line as words (or, under a banner or badges, its first
// line with words), else package.json's description, else the purpose or first text line of
// CLAUDE.md, else "".
std::string get_project_description(const std::filesystem::path& repo);

// The address after "**Homepage:**" in CLAUDE.md, or "".
std::string get_homepage_url(const std::filesystem::path& repo);

// Test files anywhere below the folder, by their names (*.test.*, test_*.py, *_test.go, ...) or as
// source files below a tests/, test/, __tests__/ or spec/ folder; dependency, build and hidden
// folders left out. Stops after `max_entries` folder entries, keeping the count so far.
int count_test_files(const std::filesystem::path& repo,
                     std::size_t max_entries = detector::kWalkEntryLimit);

// True when .vscode/tasks.json has a task that runs when the folder opens.
bool has_auto_run_tasks(const std::filesystem::path& repo);

}  // namespace ostrel
