#pragma once
#include "core/json.h"

namespace ostrel {

// Defaults first, in their order; every top-level key of the file replaces its default whole;
// keys the defaults do not have follow in the file's order. A file that is not an object adds
// nothing.
ojson merge_config(const ojson& defaults, const ojson& file);

}  // namespace ostrel
