#pragma once
// New filename rules suggested from the names of the files waiting in the primary inbox.
#include <filesystem>
#include <set>
#include <string>

#include "core/json.h"

namespace ostrel {

// One suggestion per frequent name prefix ("acme" of "acme-notes.md") among the regular files
// directly in `inbox`: the ten most frequent, each met at least twice and not yet a target.
ojson filter_suggestions(const std::filesystem::path& inbox,
                         const std::set<std::string>& existing_targets);

}  // namespace ostrel
