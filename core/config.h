#pragma once
#include <filesystem>
#include <string>

#include "core/json.h"

namespace ostrel {

// Defaults first, in their order; every top-level key of the file replaces its default whole;
// keys the defaults do not have follow in the file's order. A file that is not an object adds
// nothing.
ojson merge_config(const ojson& defaults, const ojson& file);

// Why a configuration file could not be read, for the log and the dashboard: the path, then the
// line and column and what was wrong ("~/.x.json: line 3, column 5: syntax error ..."). The text
// the parser last read is left out: it may be a token.
std::string describe_config_error(const std::filesystem::path& path, const std::string& error);

}  // namespace ostrel
