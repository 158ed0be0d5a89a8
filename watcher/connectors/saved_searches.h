#pragma once
// Saved searches on the Desktop (".savedsearch" property lists, XML or binary) as ready-made
// queries for the file search.
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"

namespace ostrel {

// The raw query of one saved search: SearchCriteria/RawQueryString; an empty text when it has
// none (a search made of predicates only); nothing, with `error` set, when it cannot be read.
std::optional<std::string> read_saved_search_query(const std::filesystem::path& file,
                                                   std::string& error);

// `name` (file name without ".savedsearch"), `query`, `path` of each saved search directly in
// `desktop` that has a query, in name order. Unreadable files are logged and skipped.
ojson list_saved_searches(const std::filesystem::path& desktop);

}  // namespace ostrel
