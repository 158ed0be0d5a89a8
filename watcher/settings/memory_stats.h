#pragma once
// The `memory_stats` object of every "update": the named applications' resident memory with a
// level, and the share of memory still free.
#include "core/json.h"
#include "platform/memory_probe.h"

namespace ostrel {

// processes: {name, mb (one decimal), level "red" above 2048 MiB, "amber" above 1024, else
// "green"} for each application using memory, in the probe's order; system_free_pct: one decimal
// or null. A failed part of the sample is logged at debug level.
ojson memory_stats_object(const MemorySample& sample);

}  // namespace ostrel
