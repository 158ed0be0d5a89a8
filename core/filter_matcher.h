#pragma once
// Deterministic routing: which project a note belongs to by the rules of the filter file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/filter_file.h"

namespace ostrel {

class FilterMatcher {
 public:
  explicit FilterMatcher(fs::path filters_path = default_filters_path());

  // Reads the filter file again; a file that cannot be used leaves no rules and no paths.
  void load_filters();

  // The target of the first matching rule for a file name (without folder) and its content.
  std::optional<std::string> match(std::string_view file_name, std::string_view content) const;

  // The project folder written for `target`, if any.
  std::optional<std::string> get_project_path(const std::string& target) const;

  const fs::path& filters_path() const { return filters_path_; }
  const FilterSet& filters() const { return filters_; }

 private:
  fs::path filters_path_;
  FilterSet filters_;
  // Per rule, its patterns normalised and lower-cased once at load.
  std::vector<std::vector<std::string>> folded_patterns_;
};

}  // namespace ostrel
