#include "watcher/registry_salvage.h"

#include <optional>
#include <string>

namespace ostrel {

namespace {

// Reads the JSON string that starts at text[pos] (a quote); the decoded text and the position
// after it, or nullopt (pos past the damage) when it does not end or does not decode. A string
// never holds a raw control character (the writer escapes them all, one key per line), so one
// ends the string as damaged and the reading picks up again from there: a lost quote costs the
// rest of its line, not the rest of the file.
std::optional<std::string> read_string(std::string_view text, std::size_t& pos) {
  std::size_t start = pos++;
  while (pos < text.size() && text[pos] != '"') {
    if (static_cast<unsigned char>(text[pos]) < 0x20) return std::nullopt;
    if (text[pos] == '\\') ++pos;
    ++pos;
  }
  if (pos >= text.size()) return std::nullopt;
  ++pos;
  auto decoded = parse_json(text.substr(start, pos - start));
  if (!decoded || !decoded->is_string()) return std::nullopt;
  return decoded->get<std::string>();
}

void skip_blanks(std::string_view text, std::size_t& pos) {
  while (pos < text.size() &&
         (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\r' || text[pos] == '\t'))
    ++pos;
}

}  // namespace

ojson salvage_user_fields(std::string_view text) {
  ojson found = ojson::object();
  ojson record;  // the record being gathered, null before the first path
  auto keep = [&found, &record] {
    if (record.is_object()) {
      std::string path = record["path"].get<std::string>();
      found[path] = std::move(record);
    }
    record = nullptr;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] != '"') {
      ++pos;
      continue;
    }
    auto key = read_string(text, pos);
    if (!key) continue;
    skip_blanks(text, pos);
    if (pos >= text.size() || text[pos] != ':') continue;  // a value, not a key
    ++pos;
    skip_blanks(text, pos);
    if (pos >= text.size() || text[pos] != '"') continue;
    auto value = read_string(text, pos);
    if (!value) continue;
    if (*key == "path") {
      keep();
      record = ojson{{"path", *value}};
    } else if ((*key == "status" || *key == "notes") && record.is_object() &&
               !record.contains(*key)) {
      record[*key] = *value;
    }
  }
  keep();
  // A path without either field tells nothing worth carrying over.
  ojson out = ojson::object();
  for (auto& [path, fields] : found.items()) {
    if (fields.size() > 1) out[path] = fields;
  }
  return out;
}

}  // namespace ostrel
