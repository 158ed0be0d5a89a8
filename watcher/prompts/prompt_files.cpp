/*
 * Builds and reads the text of prompt task files. It names a broadcast copy, writes the broadcast
 * identifier and the prompt type line into the copy, marks the source, pulls out the instructions
 * to run, and tells whether a file belongs to a broadcast. Edits work on whole lines through
 * split_lines and join_lines, and insert_line places a new line after a "#" heading or at the top.
 * No state is shared, so each function depends only on its arguments.
 */
#include "watcher/prompts/prompt_files.h"

#include <regex>
#include <vector>

#include "core/slug.h"
#include "core/task_text.h"
#include "core/utf8_text.h"

namespace ostrel {

namespace {

// The marker is searched for anywhere in the text when copying or marking, but carries_broadcast
// only counts it at the start of a trimmed line.
constexpr std::string_view kMarker = "**Broadcast:**";
constexpr std::string_view kTypeLine = "**Type:** prompt";

// Puts a line second when the text starts with a "#" title, else first (a blank line after it
// when it goes first, as the source's first line is then text).
std::string insert_line(std::string_view text, const std::string& line, bool blank_after_first) {
  // With "# Fix\n\nDo it\n" the heading stays first and the line goes second. With "Do it\n" and
  // blank_after_first set, the result is the line, a blank line, then "Do it".
  std::vector<std::string> lines = split_lines(text);
  if (!lines.empty() && lines[0].starts_with("#")) {
    lines.insert(lines.begin() + 1, line);
  } else {
    lines.insert(lines.begin(), line);
    if (blank_after_first) lines.insert(lines.begin() + 1, "");
  }
  return join_lines(lines);
}

// "**Type:** prompt" counts as metadata; "**bold** text" does not, because it lacks ":**".
bool is_metadata_line(std::string_view line) {
  return line.starts_with("**") && line.find(":**") != std::string_view::npos;
}

}  // namespace

std::string prompt_file_name(const std::string& title, const std::string& source_name) {
  if (!title.empty()) {
    std::string slug = slugify(title);
    // Trailing dashes are dropped after the cut. Fifty-nine 'a's plus " bcd" slugs to 59 a's
    // followed by "-bcd"; cutting to 60 leaves a final "-", which is removed.
    if (slug.size() > kMaxPromptSlug) {
      slug.resize(kMaxPromptSlug);
      while (!slug.empty() && slug.back() == '-') slug.pop_back();
    }
    // A title with no sluggable characters, such as "!!!", falls back to "untitled".
    if (slug.empty()) slug = "untitled";
    return "prompt--" + slug + ".md";
  }
  return source_name.starts_with("prompt--") ? source_name : "prompt--" + source_name;
}

std::string broadcast_copy_text(std::string_view source, const std::string& title,
                                const std::string& guid) {
  // Whitespace-only source counts as no source, so a fresh task is built: heading, type line,
  // marker, readiness "unrefined" and roadmap "now".
  if (trim(source).empty()) {
    std::string heading = title.empty() ? "Prompt" : title;
    return "# " + heading + "\n" + std::string(kTypeLine) + "\n" + std::string(kMarker) + " " +
           guid + "\n**Readiness:** unrefined\n**Roadmap:** now\n";
  }
  std::string text(source);
  if (text.find(kMarker) != std::string::npos) {
    // Only a marker followed by whitespace and a run of hex digits or dashes is rewritten.
    // "**Broadcast:** none yet" does not match and is left untouched, and because the marker was
    // found, no second one is inserted.
    static const std::regex marked(R"(\*\*Broadcast:\*\*\s+[0-9a-f-]+)");
    text = std::regex_replace(text, marked, std::string(kMarker) + " " + guid);
  } else {
    text = insert_line(text, std::string(kMarker) + " " + guid, true);
  }
  if (text.find(kTypeLine) == std::string::npos) {
    std::vector<std::string> lines = split_lines(text);
    // Index 1 puts the type line after the heading, so it sits before the marker. When the marker
    // was inserted at the top instead, the type line lands right after it.
    lines.insert(lines.begin() + (lines.empty() ? 0 : 1), std::string(kTypeLine));
    text = join_lines(lines);
  }
  return text;
}

std::optional<std::string> mark_source_text(std::string_view source, const std::string& guid) {
  // A source that already carries a marker keeps its own identifier; nullopt tells the caller to
  // write nothing.
  if (source.find(kMarker) != std::string_view::npos) return std::nullopt;
  return insert_line(source, std::string(kMarker) + " " + guid, false);
}

std::string extract_prompt_content(std::string_view text) {
  std::vector<std::string> lines = split_lines(text);
  std::size_t first = 0;
  std::string title;
  while (first < lines.size()) {
    std::string_view line = lines[first];
    // Only "# " (hash and space) is a title line, so "##" or "#x" lines count as body. Only the
    // first title is kept.
    if (line.starts_with("# ") && title.empty()) title = trim(line.substr(2));
    if (!line.starts_with("# ") && !is_metadata_line(line) && !trim(line).empty()) break;
    ++first;
  }
  std::vector<std::string> kept(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end());
  std::string body = trim(join_lines(kept));
  // A file that is only head lines, such as a title-only broadcast copy, runs its title instead,
  // e.g. "Update deps".
  return body.empty() ? title : body;
}

bool carries_broadcast(std::string_view text, std::string_view guid) {
  // A blank identifier never matches; otherwise any "**Broadcast:**" line with nothing after it
  // would match.
  if (trim(guid).empty()) return false;
  for (const std::string& line : split_lines(text)) {
    std::string_view l = trim_view(line);
    // The value must equal the whole identifier after trimming, so a longer value or a prefix does
    // not match.
    if (l.starts_with(kMarker) && trim_view(l.substr(kMarker.size())) == guid) return true;
  }
  return false;
}

}  // namespace ostrel
