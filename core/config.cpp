#include "core/config.h"

namespace ostrel {

ojson merge_config(const ojson& defaults, const ojson& file) {
  ojson merged = defaults.is_object() ? defaults : ojson::object();
  if (!file.is_object()) return merged;
  for (auto it = file.begin(); it != file.end(); ++it) merged[it.key()] = it.value();
  return merged;
}

}  // namespace ostrel
