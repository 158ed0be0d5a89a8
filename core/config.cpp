/*
 * Merges a configuration file over its defaults one top-level key deep, and shortens a parser
 * message into one line that starts with the path.
 */
#include "core/config.h"

namespace ostrel {

ojson merge_config(const ojson& defaults, const ojson& file) {
  ojson merged = defaults.is_object() ? defaults : ojson::object();
  if (!file.is_object()) return merged;
  for (auto it = file.begin(); it != file.end(); ++it) merged[it.key()] = it.value();
  return merged;
}

std::string describe_config_error(const std::filesystem::path& path, const std::string& error) {
  std::string what = error;
  const std::string at = "parse error at ";
  if (auto pos = what.find(at); pos != std::string::npos) what = what.substr(pos + at.size());
  const std::string last_read = "; last read: '";
  if (auto start = what.find(last_read); start != std::string::npos) {
    auto end = what.find("; expected ", start + last_read.size());
    what.erase(start, end == std::string::npos ? std::string::npos : end - start);
  }
  return path.string() + ": " + what;
}

}  // namespace ostrel
