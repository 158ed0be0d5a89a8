/*
 * Validates and rebuilds a folder-connector list sent by a client before it is stored.
 * check_folder_connectors walks the list. take_connector rebuilds each entry key by key, and
 * take_known copies a recognised key only when its value has the shape kKnownKeys gives it. Any
 * shape error rejects the whole list and leaves no connectors. An enabled connector whose path
 * fails folder_connector_path_problem is still kept, but with enabled set to false and a message
 * added to disabled.
 */
#include "watcher/folder_connector_check.h"

#include "watcher/path_policy.h"

namespace ostrel {

namespace {

// Far beyond what anyone configures by hand, small enough that a save stays a small file.
constexpr std::size_t kMaxConnectors = 100;
// The 4096 limit is also written out in the error text of take_known, so changing one means
// changing the other.
constexpr std::size_t kMaxText = 4096;
// The 100 limit is likewise repeated in the patterns error text.
constexpr std::size_t kMaxPatterns = 100;
// Caps the unknown keys kept per connector. Once the cap is reached, further unknown keys are
// dropped silently rather than refused.
constexpr std::size_t kMaxExtraKeys = 16;

enum class Shape { text, flag, patterns };

struct KnownKey {
  const char* name;
  Shape shape;
};
constexpr KnownKey kKnownKeys[] = {
    {"id", Shape::text},
    {"label", Shape::text},
    {"path", Shape::text},
    {"enabled", Shape::flag},
    {"recursive", Shape::flag},
    {"include_patterns", Shape::patterns},
    {"exclude_patterns", Shape::patterns},
};

// Linear search over the table; nullptr marks a key that take_connector treats as unknown.
const KnownKey* known_key(const std::string& name) {
  for (const auto& k : kKnownKeys) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

bool short_text(const ojson& v) {
  // The limit counts bytes of the stored text, not characters.
  return v.is_string() && v.get_ref<const std::string&>().size() <= kMaxText;
}

// The value for a known key, built afresh; an error text when it has the wrong shape.
std::optional<std::string> take_known(const KnownKey& key, const ojson& value, ojson& out) {
  switch (key.shape) {
    case Shape::text:
      if (!short_text(value))
        return std::string("'") + key.name + "' must be a text of at most 4096 bytes";
      out = value.get<std::string>();
      return std::nullopt;
    case Shape::flag:
      if (!value.is_boolean()) return std::string("'") + key.name + "' must be true or false";
      out = value.get<bool>();
      return std::nullopt;
    case Shape::patterns:
      if (!value.is_array() || value.size() > kMaxPatterns)
        return std::string("'") + key.name + "' must be a list of at most 100 patterns";
      out = ojson::array();
      for (const ojson& p : value) {
        if (!short_text(p)) return std::string("'") + key.name + "' must hold texts";
        out.push_back(p.get<std::string>());
      }
      return std::nullopt;
  }
  // Reached only if shape holds a value outside the three enumerators.
  return std::nullopt;
}

// One connector rebuilt from its known keys and the flat values of others; an error text when a
// known key has the wrong shape.
std::optional<std::string> take_connector(const ojson& entry, ojson& out) {
  if (!entry.is_object()) return std::string("not an object");
  // Starting from an empty object means keys that are neither known nor kept as flat extras never
  // reach what is stored.
  out = ojson::object();
  std::size_t extra = 0;
  for (auto it = entry.begin(); it != entry.end(); ++it) {
    const ojson& value = it.value();
    if (const KnownKey* key = known_key(it.key())) {
      // out[it.key()] creates the slot before the value is checked. On error the caller discards
      // the half-built object, so nothing partial is stored.
      if (auto error = take_known(*key, value, out[it.key()])) return error;
    } else if (it.key().size() <= 256 && extra < kMaxExtraKeys &&
               (value.is_null() || value.is_boolean() || value.is_number() || short_text(value))) {
      // Keys of a newer dashboard survive as flat values; anything nested is dropped.
      out[it.key()] = value.is_string() ? ojson(value.get<std::string>()) : value;
      // Counts only kept extras. For example, with 20 flat unknown keys, the first 16 in iteration
      // order are kept and the last 4 are dropped.
      ++extra;
    }
  }
  return std::nullopt;
}

}  // namespace

CheckedConnectors check_folder_connectors(const ojson& sent, const std::filesystem::path& home,
                                          const std::vector<std::filesystem::path>& watch_roots) {
  CheckedConnectors checked;
  // Anything that is not an array fails here, null included.
  if (!sent.is_array() || sent.size() > kMaxConnectors) {
    checked.error = "connectors must be a list of at most 100 folder connectors";
    return checked;
  }
  // One-based, so the error names the first connector as 1.
  std::size_t number = 0;
  for (const ojson& entry : sent) {
    ++number;
    ojson stored;
    if (auto error = take_connector(entry, stored)) {
      checked.error = "Folder connector " + std::to_string(number) + ": " + *error;
      // Clears the connectors and messages gathered from earlier entries, so an error result never
      // carries anything that could be stored.
      checked.connectors = ojson::array();
      checked.disabled.clear();
      return checked;
    }
    std::string path = json_string(stored, "path");
    // A connector without "enabled" counts as enabled. An empty path, as a connector still being
    // created has, skips the path rule.
    if (json_bool(stored, "enabled", true) && !path.empty()) {
      if (auto problem = folder_connector_path_problem(path, home, watch_roots)) {
        stored["enabled"] = false;
        checked.disabled.push_back("Folder connector '" + json_string(stored, "id") +
                                   "' is disabled: " + path + ": " + *problem);
      }
    }
    checked.connectors.push_back(std::move(stored));
  }
  return checked;
}

}  // namespace ostrel
