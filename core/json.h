#pragma once
// JSON as the programs read and write it: key order kept, non-ASCII written as \u escapes, and
// invalid UTF-8 (file names from disk can hold any bytes) replaced rather than thrown.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel {

using ojson = nlohmann::ordered_json;

// Two-space indentation, no trailing newline: the form of every JSON file the programs write.
std::string dump_file_json(const ojson& value);

// Compact message form with the separators ", " and ": ", as every WebSocket message is sent.
std::string dump_message(const ojson& value);

// Whether two values print the same: same types and values throughout, objects in the same key
// order (unlike ==, which takes 1 and 1.0 for equal).
bool same_json(const ojson& a, const ojson& b);

// How deeply parsed JSON may nest. Copying, printing and comparing a value recurse once per
// level, so deeper input is never built. A client's value stored in a file sits a few levels
// deeper there than in its message, hence the smaller limit for messages.
inline constexpr int kMaxJsonDepth = 64;
inline constexpr int kMaxMessageDepth = 32;
// Values (containers and scalars) in one message; the dashboard's largest send a few thousand.
inline constexpr std::size_t kMaxMessageValues = 1'000'000;

// Parses text; nullopt and an error text when it is not JSON or nests deeper than kMaxJsonDepth.
std::optional<ojson> parse_json(std::string_view text, std::string* error = nullptr);

// A client's message. A field of the top-level object that nests deeper than kMaxMessageDepth
// arrives as null (so its handler refuses it as a value of the wrong type) and is named in
// `cut_fields`. More than kMaxMessageValues values, or text that is not JSON: no value.
struct MessageParse {
  std::optional<ojson> value;
  std::vector<std::string> cut_fields;
  std::string error;
};
MessageParse parse_message_json(std::string_view text);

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
// The member `key` of an object; null when absent or when `obj` is no object.
const ojson* json_member(const ojson& obj, const char* key);
// The same for a value that may be missing (null).
std::string string_or(const ojson* value, const std::string& fallback);
bool bool_or(const ojson* value, bool fallback);
long long int_or(const ojson* value, long long fallback);
double number_or(const ojson* value, double fallback);

}  // namespace ostrel
