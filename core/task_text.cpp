/*
 * Reads and writes the text of task files. Labels are found by plain substring search anywhere in
 * the text; readiness and roadmap are single lower-cased words checked against fixed lists, while
 * refined and done-when take the rest of a line. Writing goes through apply_task_metadata_text,
 * which replaces every occurrence of a label or inserts a line after the title and its metadata
 * block; write_task_metadata reads the file, applies that, and replaces the file only when the
 * text changed. Titles come from the first "# " line, with fallbacks.
 */
#include "core/task_text.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/file_io.h"
#include "core/utf8_text.h"

namespace ostrel {

namespace {

// Task files are small notes; a larger one is read only this far for its title and metadata.
constexpr std::size_t kTaskReadLimit = 1 << 20;

// Labels are matched case-sensitively, colon inside the bold markers, so "**readiness:**" is not
// recognised.
constexpr std::string_view kReadinessLabel = "**Readiness:**";
constexpr std::string_view kRoadmapLabel = "**Roadmap:**";
constexpr std::string_view kRefinedLabel = "**Refined:**";
constexpr std::string_view kDoneWhenLabel = "**Done when:**";
constexpr std::string_view kBroadcastLabel = "**Broadcast:**";

const std::array<std::string_view, 6> kReadinessValues = {"unrefined", "auto-refined", "refined",
                                                          "built",     "checked",      "closed"};
const std::array<std::string_view, 4> kRoadmapValues = {"now", "next", "later", "closed"};

// Text after the first occurrence of `label`, white space (line breaks too) skipped.
std::optional<std::string_view> after_label(std::string_view text, std::string_view label) {
  auto pos = text.find(label);
  if (pos == std::string_view::npos) return std::nullopt;
  std::size_t i = pos + label.size();
  while (i < text.size() && is_space_char(text[i])) ++i;
  return text.substr(i);
}

// The word runs to the next white space, punctuation included: "**Roadmap:** Next, soon" gives
// "Next,", which is later refused as a roadmap.
std::optional<std::string> word_after(std::string_view text, std::string_view label) {
  auto rest = after_label(text, label);
  if (!rest) return std::nullopt;
  std::size_t n = 0;
  while (n < rest->size() && !is_space_char((*rest)[n])) ++n;
  if (n == 0) return std::nullopt;
  return std::string(rest->substr(0, n));
}

// Because after_label already skipped line breaks, a label ending its line takes the next
// non-empty line: "**Done when:**\ntests pass" gives "tests pass".
std::optional<std::string> line_after(std::string_view text, std::string_view label) {
  auto rest = after_label(text, label);
  if (!rest) return std::nullopt;
  auto value = trim(rest->substr(0, rest->find('\n')));
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

// "a\n" gives {"a", ""} and "" gives {""}, so join_lines restores the exact text.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      return lines;
    }
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

bool is_valid_readiness(std::string_view value) {
  return std::find(kReadinessValues.begin(), kReadinessValues.end(), value) !=
         kReadinessValues.end();
}

bool is_valid_roadmap(std::string_view value) {
  return std::find(kRoadmapValues.begin(), kRoadmapValues.end(), value) != kRoadmapValues.end();
}

// Values are lower-cased before checking, so "Built" is accepted and stored as "built"; an invalid
// word leaves the field absent.
TaskMetadata parse_task_metadata_text(std::string_view text) {
  TaskMetadata m;
  if (auto v = word_after(text, kReadinessLabel)) {
    auto lower = to_lower_ascii(*v);
    if (is_valid_readiness(lower)) m.readiness = lower;
  }
  if (auto v = word_after(text, kRoadmapLabel)) {
    auto lower = to_lower_ascii(*v);
    if (is_valid_roadmap(lower)) m.roadmap = lower;
  }
  m.refined = line_after(text, kRefinedLabel);
  m.done_when = line_after(text, kDoneWhenLabel);
  // The broadcast id is kept as written, without lower-casing or validation.
  m.broadcast_id = word_after(text, kBroadcastLabel);
  return m;
}

TaskMetadata parse_task_metadata(const fs::path& file) {
  auto text = read_utf8_file(file, kTaskReadLimit);
  // An unreadable or non-UTF-8 file gives every field absent, the same as a file with no labels.
  if (!text) return {};
  return parse_task_metadata_text(*text);
}

namespace {

// Replaces every "label<blanks><word>" with "label <value>"; true when the label was found.
bool replace_label_values(std::string& text, std::string_view label, const std::string& value) {
  bool found = false;
  std::size_t pos = 0;
  while ((pos = text.find(label, pos)) != std::string::npos) {
    found = true;
    std::size_t end = pos + label.size();
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
    while (end < text.size() && !is_space_char(text[end])) ++end;
    std::string replacement = std::string(label) + " " + value;
    text.replace(pos, end - pos, replacement);
    // Moving past the replacement keeps the search from matching the label just written again.
    pos += replacement.size();
  }
  return found;
}

bool is_metadata_line(std::string_view line) {
  auto t = trim_view(line);
  // "**Readiness:** x" qualifies; "**bold** text" lacks ":**", and "***" fails the third-character
  // test.
  if (t.size() < 3 || t.substr(0, 2) != "**") return false;
  auto c = static_cast<unsigned char>(t[2]);
  if (!(std::isalnum(c) || c == '_')) return false;
  return t.find(":**", 3) != std::string_view::npos;
}

std::string insert_metadata_line(std::string_view text, const std::string& line) {
  std::vector<std::string> lines = split_lines(text);
  std::size_t at = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // With no "# " line, `at` stays 0 and the new line goes before any leading metadata block's
    // end, starting from the top.
    if (trim_view(lines[i]).substr(0, 2) == "# ") {
      at = i + 1;
      break;
    }
  }
  while (at < lines.size() && is_metadata_line(lines[at])) ++at;
  lines.insert(lines.begin() + static_cast<long>(at), line);
  return join_lines(lines);
}

void apply_one(std::string& text, std::string_view label, const std::optional<std::string>& value,
               bool (*valid)(std::string_view)) {
  if (!value) return;
  std::string v = to_lower_ascii(trim(*value));
  if (!valid(v)) return;
  if (!replace_label_values(text, label, v)) {
    text = insert_metadata_line(text, std::string(label) + " " + v);
  }
}

}  // namespace

std::string apply_task_metadata_text(std::string_view text,
                                     const std::optional<std::string>& readiness,
                                     const std::optional<std::string>& roadmap) {
  std::string out(text);
  // Readiness is applied first, so when both are inserted the roadmap line lands after the new
  // readiness line, which now counts as metadata.
  apply_one(out, kReadinessLabel, readiness, &is_valid_readiness);
  apply_one(out, kRoadmapLabel, roadmap, &is_valid_roadmap);
  return out;
}

bool write_task_metadata(const fs::path& file, const std::optional<std::string>& readiness,
                         const std::optional<std::string>& roadmap) {
  auto read = read_text_file(file);
  if (!read.ok() || !is_valid_utf8(read.content)) return false;
  std::string updated = apply_task_metadata_text(read.content, readiness, roadmap);
  // An unchanged text is not rewritten and reports false, as the header promises.
  if (updated == read.content) return false;
  return !write_file_atomic(file, updated).has_value();
}

std::string update_task_text(std::string_view text, const std::string& title,
                             const std::string& done_when) {
  std::vector<std::string> lines = split_lines(text);
  bool has_title = false;
  bool has_done_when = false;
  for (auto& line : lines) {
    // Only the first untrimmed "# " line becomes the title; every "**Done when:**" line gets the
    // new value, even an empty one.
    if (!has_title && line.starts_with("# ")) {
      line = "# " + title;
      has_title = true;
    } else if (line.starts_with(kDoneWhenLabel)) {
      line = std::string(kDoneWhenLabel) + " " + done_when;
      has_done_when = true;
    }
  }
  if (!has_title) lines.insert(lines.begin(), "# " + title);
  if (!has_done_when && !done_when.empty()) {
    std::size_t at = 1;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (!lines[i].starts_with("**") || lines[i].find(":**") == std::string::npos) break;
      at = i + 1;
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at),
                 std::string(kDoneWhenLabel) + " " + done_when);
  }
  return join_lines(lines);
}

std::string new_task_text(const std::string& title, const std::optional<std::string>& body,
                          const std::optional<std::string>& image_name) {
  // Title "Fix" with no body or image gives "# Fix\n**Readiness:** unrefined\n**Roadmap:** now\n".
  std::string text = "# " + title + "\n" + std::string(kReadinessLabel) + " unrefined\n" +
                     std::string(kRoadmapLabel) + " now\n";
  if (body && !body->empty()) text += "\n" + *body + "\n";
  if (image_name) text += "\n![screenshot](" + *image_name + ")\n";
  return text;
}

std::string extract_task_title_text(std::string_view text) {
  std::string first_nonempty;
  std::size_t start = 0;
  // Testing start <= size also visits the empty piece after a trailing newline, and ends the loop
  // for an empty text after one pass.
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    auto line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    auto t = trim_view(line);
    // The first "# " line wins even when other lines come before it; "## Sub" does not count,
    // because its first two characters are "##".
    if (t.substr(0, 2) == "# ") return trim(t.substr(2));
    if (first_nonempty.empty() && !t.empty()) first_nonempty = utf8_prefix(t, 80);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return first_nonempty;
}

std::string extract_task_title(const fs::path& file, const std::string& fallback) {
  auto text = read_utf8_file(file, kTaskReadLimit);
  // An unreadable file and a text with no "# " line and no non-empty line both give the fallback.
  if (!text) return fallback;
  auto title = extract_task_title_text(*text);
  return title.empty() ? fallback : title;
}

std::string extract_task_title(const fs::path& file) {
  // "fix-login.md" falls back to "fix-login".
  return extract_task_title(file, file.stem().string());
}

std::string extract_done_when(const fs::path& file) {
  // Reads with the same label rules as parse_task_metadata, so a missing file gives "".
  return parse_task_metadata(file).done_when.value_or("");
}

}  // namespace ostrel
