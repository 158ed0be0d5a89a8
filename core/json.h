#pragma once
// JSON as the programs read and write it: key order kept, non-ASCII written as \u escapes, and
// invalid UTF-8 (file names from disk can hold any bytes) replaced rather than thrown.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ostrel {

using ojson = nlohmann::ordered_json;

// Two-space indentation, no trailing newline: the form of every JSON file the programs write.
std::string dump_file_json(const ojson& value);

// Compact message form with the separators ", " and ": ", as every WebSocket message is sent.
std::string dump_message(const ojson& value);

// Parses text; nullopt and an error text when it is not JSON.
std::optional<ojson> parse_json(std::string_view text, std::string* error = nullptr);

struct JsonFileRead {
  std::optional<ojson> value;  // set when the file was read and parsed
  bool missing = false;        // the file does not exist
  std::string error;           // why it could not be read or parsed (empty when missing)
};
JsonFileRead read_json_file(const std::filesystem::path& path);

// Typed field access that never throws: the default when the key is absent or of another type.
std::string json_string(const ojson& obj, const char* key, const std::string& fallback = "");
bool json_bool(const ojson& obj, const char* key, bool fallback);
long long json_int(const ojson& obj, const char* key, long long fallback);
double json_number(const ojson& obj, const char* key, double fallback);

}  // namespace ostrel
