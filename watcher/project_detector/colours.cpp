/*
 * Gathers candidate brand colours for a repository and reads the colour of its editor workspace.
 * detect_project_colours feeds text from top-level tailwind.config.* files, every .css file in the
 * tree, package.json, and config.json, _config.json and settings.json through small pattern
 * scanners. Each match goes through normalise_colour, and the std::set drops duplicates and fixes
 * a lexical order that the final stable saturation sort keeps among ties. Unreadable, oversized or
 * invalid files contribute nothing.
 */
#include "watcher/project_detector/colours.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <system_error>

#include "core/json.h"
#include "core/log.h"
#include "core/utf8_text.h"
#include "watcher/project_detector/detector_io.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Length of the run of word characters and "#" at i.
std::size_t candidate_length(std::string_view text, std::size_t i) {
  // "#" is counted with word characters so "#ff0000" comes back as one run; a quote, ";" or space
  // ends it.
  std::size_t n = 0;
  while (i + n < text.size() && (is_word_char(text[i + n]) || text[i + n] == '#')) ++n;
  return n;
}

// Which of the brand words starts at i (case-insensitively); 0 when none.
std::size_t brand_word_at(std::string_view text, std::size_t i) {
  // The match is a prefix test on the rest of the text, so it also fires inside longer words such
  // as "primaryColor" or "rebrand".
  for (std::string_view w : {"primary", "brand", "accent"}) {
    if (starts_with_ci(text.substr(i), w)) return w.size();
  }
  return 0;
}

void add_candidate(std::set<std::string>& out, std::string_view text) {
  if (auto c = normalise_colour(std::string(text))) out.insert(*c);
}

// primary|brand|accent, then white space and colons, an optional quote, then the candidate.
void scan_tailwind(std::string_view text, std::set<std::string>& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t w = brand_word_at(text, i);
    if (!w) {
      ++i;
      continue;
    }
    std::size_t j = i + w;
    while (j < text.size() && (is_space_char(text[j]) || text[j] == ':')) ++j;
    if (j < text.size() && (text[j] == '"' || text[j] == '\'')) ++j;
    std::size_t n = candidate_length(text, j);
    // A nested value such as "brand: { 500: '#111111' }" meets "{" here and yields nothing; the
    // scan moves on one character.
    if (!n) {
      ++i;
      continue;
    }
    add_candidate(out, text.substr(j, n));
    // The scan resumes after the candidate so its text is not searched again for brand words.
    i = j + n;
  }
}

// --[color-](primary|brand|accent)<anything but ":">:<white space><candidate>
void scan_stylesheet(std::string_view text, std::set<std::string>& out) {
  std::size_t i = text.find("--");
  while (i != std::string_view::npos) {
    std::size_t j = i + 2;
    std::size_t w = brand_word_at(text, j);
    // j is advanced past "color-" before the second lookup, as in "--color-primary-500".
    if (!w && starts_with_ci(text.substr(j), "color-")) w = brand_word_at(text, j += 6);
    bool matched = false;
    if (w) {
      // The colon need not follow at once, and the search is not bounded by the line.
      // "--color-primary-500: #1d4ed8" skips "-500", and "--Accent-x : Teal" skips "-x ".
      std::size_t colon = text.find(':', j + w);
      if (colon != std::string_view::npos) {
        std::size_t k = colon + 1;
        while (k < text.size() && is_space_char(text[k])) ++k;
        if (std::size_t n = candidate_length(text, k)) {
          add_candidate(out, text.substr(k, n));
          i = text.find("--", k + n);
          matched = true;
        }
      }
    }
    // Without a match the search steps one character past this "--", so it cannot loop in place.
    if (!matched) i = text.find("--", i + 1);
  }
}

// "color"|"primaryColor"|"brandColor"|"accentColor":<white space>"<candidate>"
void scan_package(std::string_view text, std::set<std::string>& out) {
  // Every quote, opening or closing, is tried as the start of a key.
  for (std::size_t i = text.find('"'); i != std::string_view::npos; i = text.find('"', i + 1)) {
    for (std::string_view key : {"color", "primaryColor", "brandColor", "accentColor"}) {
      std::size_t j = i + 1;
      if (!starts_with_ci(text.substr(j), key)) continue;
      j += key.size();
      // The closing quote and colon must follow the key directly, so neither "colorX": nor "color"
      // : matches.
      if (text.substr(j, 2) != "\":") continue;
      j += 2;
      while (j < text.size() && is_space_char(text[j])) ++j;
      if (j >= text.size() || text[j] != '"') continue;
      std::size_t n = candidate_length(text, j + 1);
      // The value must be closed right after the run: "nope!" stops at "!" and is dropped.
      if (n && j + 1 + n < text.size() && text[j + 1 + n] == '"') {
        add_candidate(out, text.substr(j + 1, n));
      }
    }
  }
}

// A key containing a colour word, after lower-casing, yields its string value, and its object
// value is never entered. Other objects are entered while depth < 5, so with the top object at
// depth 0, a key five objects down is read and one six down is not.
void walk_settings(const ojson& obj, int depth, std::set<std::string>& out) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    std::string key = to_lower_ascii(it.key());
    bool colourish = false;
    for (const char* w : {"color", "colour", "brand", "primary", "accent"}) {
      colourish = colourish || key.find(w) != std::string::npos;
    }
    if (colourish) {
      if (it->is_string()) add_candidate(out, it->get<std::string>());
    } else if (it->is_object() && depth < 5) {
      walk_settings(*it, depth + 1, out);
    }
  }
}

// This builds message text for warnings; non-string values are dumped as JSON.
std::string json_text(const ojson& v) {
  return v.is_string() ? v.get<std::string>() : dump_message(v);
}

}  // namespace

std::optional<std::string> normalise_colour(const std::string& text) {
  std::string_view t = trim_view(text);
  if (t.empty()) return std::nullopt;
  // Named colours are tried first, on the trimmed lower-cased text.
  if (const std::string* named = css_named_colour(to_lower_ascii(t))) return *named;
  // Only one "#" is removed: "##fff" leaves "#fff", which fails the hex test.
  if (t.front() == '#') t.remove_prefix(1);
  if (!std::all_of(t.begin(), t.end(), is_hex)) return std::nullopt;
  // The short form doubles each digit: "F19" becomes "ff1199".
  if (t.size() == 3) {
    std::string out;
    for (char c : t) out.append(2, c);
    return to_lower_ascii(out);
  }
  if (t.size() == 6) return to_lower_ascii(t);
  // Any other digit count, such as five, gives nothing.
  return std::nullopt;
}

std::optional<std::string> get_workspace_colour(const fs::path& repo,
                                                const std::optional<std::string>& workspace_file) {
  if (!workspace_file || workspace_file->empty()) return std::nullopt;
  fs::path file = repo / *workspace_file;
  if (!detector::exists(file)) return std::nullopt;
  // The file is read as JSON up to the small size limit; a truncated, unparsable or non-object
  // file gives nothing.
  auto json = detector::read_json(file, detector::kSmallFileLimit);
  if (!json || !json->is_object()) return std::nullopt;
  // A missing "settings" leaves an empty object, so both lookups below find nothing.
  ojson settings = ojson::object();
  if (auto it = json->find("settings"); it != json->end()) {
    if (!it->is_object()) return std::nullopt;
    settings = *it;
  }
  // A null value counts as absent. A present but unusable value is logged, and the title-bar
  // colour is tried next.
  if (auto it = settings.find("peacock.color"); it != settings.end() && !it->is_null()) {
    if (it->is_string()) {
      if (auto c = normalise_colour(it->get<std::string>())) return c;
    }
    log_warning("Could not parse peacock.color '" + json_text(*it) + "' in " + file.string());
  }
  auto custom = settings.find("workbench.colorCustomizations");
  if (custom != settings.end() && custom->is_object()) {
    auto bg = custom->find("titleBar.activeBackground");
    if (bg != custom->end() && !bg->is_null()) {
      if (bg->is_string()) {
        if (auto c = normalise_colour(bg->get<std::string>())) return c;
      }
      log_warning("Could not parse titleBar colour '" + json_text(*bg) + "' in " + file.string());
    }
  }
  return std::nullopt;
}

void sort_by_saturation(std::vector<std::string>& colours) {
  struct Key {
    double saturation;
    int largest;
  };
  // This computes saturation as (max − min) / max, with black as 0; for ff8080 that is (255 − 128)
  // / 255 ≈ 0.50. It expects six-digit hex texts as normalise_colour gives them.
  auto key_of = [](const std::string& hex) {
    int rgb[3];
    for (int i = 0; i < 3; ++i) rgb[i] = std::stoi(hex.substr(i * 2, 2), nullptr, 16);
    int hi = std::max({rgb[0], rgb[1], rgb[2]});
    int lo = std::min({rgb[0], rgb[1], rgb[2]});
    return Key{hi == 0 ? 0.0 : static_cast<double>(hi - lo) / hi, hi};
  };
  std::stable_sort(colours.begin(), colours.end(), [&](const std::string& a, const std::string& b) {
    Key ka = key_of(a), kb = key_of(b);
    // Higher saturation comes first, then the smaller maximum (the darker colour), so 800000
    // precedes ff0000. Entries with equal keys keep their input order.
    if (ka.saturation != kb.saturation) return ka.saturation > kb.saturation;
    return ka.largest < kb.largest;
  });
}

std::vector<std::string> detect_project_colours(const fs::path& repo) {
  std::set<std::string> found;
  // Only direct entries of repo are checked for tailwind config names.
  for (const auto& entry : detector::list_dir(repo)) {
    std::string name = entry.filename().string();
    if (name.rfind("tailwind.config.", 0) != 0 || !detector::is_file(entry)) continue;
    if (auto text = detector::read_utf8(entry, detector::kLargeFileLimit)) {
      scan_tailwind(*text, found);
    }
  }

  std::error_code ec;
  // The walk descends into every folder, node_modules included, and an error on opening or
  // advancing ends it.
  fs::recursive_directory_iterator it(repo, fs::directory_options::skip_permission_denied, ec);
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code tec;
    // A failed type check counts as not a regular file.
    if (it->path().extension() != ".css" || !it->is_regular_file(tec)) continue;
    if (auto text = detector::read_utf8(it->path(), detector::kLargeFileLimit)) {
      scan_stylesheet(*text, found);
    }
  }

  if (auto text = detector::read_utf8(repo / "package.json", detector::kLargeFileLimit)) {
    scan_package(*text, found);
  }
  for (const char* name : {"config.json", "_config.json", "settings.json"}) {
    auto json = detector::read_json(repo / name, detector::kLargeFileLimit);
    if (json && json->is_object()) walk_settings(*json, 0, found);
  }

  // The set gives lexical order, and the stable sort keeps it among ties, so equal keys come out
  // in hex order.
  std::vector<std::string> colours(found.begin(), found.end());
  sort_by_saturation(colours);
  return colours;
}

}  // namespace ostrel
