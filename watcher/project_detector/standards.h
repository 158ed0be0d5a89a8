#pragma once
// The user's project standards (~/.claude/corvels-project-standards.md) and how well a
// repository meets them.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace ostrel {

struct Standard {
  std::string id;
  std::string tier;  // "required", "recommended" or "optional"
  std::optional<std::string> check;
  std::optional<std::string> path;
  std::optional<std::string> pattern;
  std::optional<std::string> field;
  std::optional<std::string> label;
  std::optional<std::vector<std::string>> paths;
};

std::vector<Standard> parse_standards(std::string_view text);

std::filesystem::path standards_file_path();  // ~/.claude/corvels-project-standards.md

// The parsed standards, parsed again only when the file's modification time changes. A file that
// cannot be examined gives no standards and leaves the cache alone. Safe from any thread.
std::vector<Standard> get_standards();
std::vector<Standard> get_standards(const std::filesystem::path& file);

struct Adherence {
  int score = 0;
  int total = 0;
  int required_met = 0;
  int required_total = 0;
  ojson missing = ojson::array();  // [{"id", "label", "tier"}] in file order
};

// Whether one standard passes for `repo` with the scan facts `facts` (a JSON object).
bool check_standard(const Standard& standard, const std::filesystem::path& repo,
                    const ojson& facts);

Adherence compute_adherence(const std::filesystem::path& repo, const ojson& facts);
Adherence compute_adherence(const std::filesystem::path& repo, const ojson& facts,
                            const std::vector<Standard>& standards);

}  // namespace ostrel
