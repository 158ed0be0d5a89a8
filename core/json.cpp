/*
 * Turns ojson values into the programs' two text forms, compares values the way they print, reads
 * JSON files and gives typed access with fallbacks. Both output forms use the replace handler, so
 * invalid UTF-8 becomes U+FFFD instead of throwing. read_json_file chains read_text_file,
 * sanitize_utf8 and parse_json, keeping "missing" apart from "unreadable or broken". The accessors
 * go through json_member and return the fallback when a key is absent or of another type.
 */
#include "core/json.h"

#include <cstring>
#include <limits>

#include "core/encoding.h"
#include "core/file_io.h"

namespace ostrel {

namespace {
constexpr auto kReplace = nlohmann::detail::error_handler_t::replace;

// The separators are built by hand because `dump(-1)` writes "," and ":" without spaces. Example:
// {"a":[1,2]} becomes {"a": [1, 2]}.
void dump_compact(const ojson& v, std::string& out) {
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      // Wrapping the key in an ojson gives it the same quoting, ASCII escaping and UTF-8
      // replacement as string values.
      out += ojson(it.key()).dump(-1, ' ', true, kReplace);
      out += ": ";
      dump_compact(it.value(), out);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ", ";
      first = false;
      dump_compact(e, out);
    }
    out += ']';
  } else {
    out += v.dump(-1, ' ', true, kReplace);
  }
}
}  // namespace

std::string dump_file_json(const ojson& value) {
  return value.dump(2, ' ', true, kReplace);
}

bool same_json(const ojson& a, const ojson& b) {
  // Comparing types first makes 1 and 1.0 differ, as their printed forms do.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case ojson::value_t::object: {
      if (a.size() != b.size()) return false;
      // Both objects are walked in step because key order counts. The equal sizes checked above
      // keep `y` within `b`.
      for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x.key() != y.key() || !same_json(x.value(), y.value())) return false;
      }
      return true;
    }
    case ojson::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_json(a[i], b[i])) return false;
      }
      return true;
    }
    case ojson::value_t::number_float: {
      // Bitwise: 0.0 and -0.0 print differently.
      const double x = a.get<double>(), y = b.get<double>();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    default:
      return a == b;
  }
}

std::string dump_message(const ojson& value) {
  std::string out;
  dump_compact(value, out);
  return out;
}

JsonFileRead read_json_file(const std::filesystem::path& path) {
  JsonFileRead result;
  auto text = read_text_file(path);
  if (!text.ok()) {
    result.missing = text.missing;
    // A missing file leaves `error` empty, so callers can tell absence apart from a failed read.
    if (!text.missing) result.error = text.error;
    return result;
  }
  std::string err;
  // Bytes written by other programs may not be UTF-8; replace them rather than lose the file.
  result.value = parse_json(sanitize_utf8(text.content), &err);
  if (!result.value) result.error = err;
  return result;
}

const ojson* json_member(const ojson& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string string_or(const ojson* value, const std::string& fallback) {
  if (!value || !value->is_string()) return fallback;
  return value->get<std::string>();
}

bool bool_or(const ojson* value, bool fallback) {
  if (!value || !value->is_boolean()) return fallback;
  return value->get<bool>();
}

long long int_or(const ojson* value, long long fallback) {
  if (!value || !value->is_number()) return fallback;
  // Out-of-range numbers saturate: a plain conversion would be undefined or wrap around.
  if (value->is_number_float()) {
    double d = value->get<double>();
    // The negated comparison also sends NaN here, to the minimum. 9.2e18 lies below 2^63 (about
    // 9.223e18), so any value that passes both checks converts in range.
    if (!(d > -9.2e18)) return std::numeric_limits<long long>::min();
    if (!(d < 9.2e18)) return std::numeric_limits<long long>::max();
    // Truncates toward zero, so 2.5 gives 2 and -2.5 gives -2.
    return static_cast<long long>(d);
  }
  // Unsigned values above the largest long long would not fit get<long long>, so they saturate to
  // the maximum.
  if (value->is_number_unsigned() && value->get<unsigned long long>() > 9223372036854775807ULL)
    return std::numeric_limits<long long>::max();
  return value->get<long long>();
}

double number_or(const ojson* value, double fallback) {
  if (!value || !value->is_number()) return fallback;
  return value->get<double>();
}

std::string json_string(const ojson& obj, const char* key, const std::string& fallback) {
  return string_or(json_member(obj, key), fallback);
}

bool json_bool(const ojson& obj, const char* key, bool fallback) {
  return bool_or(json_member(obj, key), fallback);
}

long long json_int(const ojson& obj, const char* key, long long fallback) {
  return int_or(json_member(obj, key), fallback);
}

double json_number(const ojson& obj, const char* key, double fallback) {
  return number_or(json_member(obj, key), fallback);
}

}  // namespace ostrel
