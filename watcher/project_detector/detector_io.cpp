/*
 * Filesystem helpers for the project detector that turn errors into false, empty or nullopt rather
 * than exceptions. They cover type tests, size-limited readers, comment and trailing-comma
 * stripping for JSON-like text, a bounded walk of a tree, and a one-level listing.
 */
#include "watcher/project_detector/detector_io.h"

#include <system_error>

#include "core/file_io.h"
#include "core/utf8_text.h"

namespace ostrel::detector {

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::optional<std::string> read_utf8(const fs::path& p, std::size_t limit) {
  return read_utf8_file(p, limit);
}

std::optional<std::string> read_utf8_lenient(const fs::path& p, std::size_t limit) {
  auto read = read_text_file(p, limit);
  if (!read.ok()) return std::nullopt;
  // Text that is already valid is returned as read; otherwise each byte is kept only as part of a
  // valid sequence.
  if (is_valid_utf8(read.content, read.truncated)) return std::move(read.content);
  // Keep only the valid sequences.
  std::string out;
  std::string_view s = read.content;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 1;
    auto lead = static_cast<unsigned char>(s[i]);
    // The lead byte fixes the sequence length. Bytes 0x80–0xC1 and above 0xF4 cannot start a
    // sequence and are dropped one at a time.
    if (lead >= 0xC2 && lead <= 0xDF)
      len = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
      len = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
      len = 4;
    else if (lead >= 0x80) {
      ++i;
      continue;
    }
    if (i + len <= s.size() && is_valid_utf8(s.substr(i, len))) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      // On a bad sequence only the lead byte is dropped, so scanning resynchronises on the next
      // byte: "a\xE2b" keeps "ab".
      ++i;
    }
  }
  return out;
}

std::optional<ojson> read_json(const fs::path& p, std::size_t limit) {
  auto read = read_text_file(p, limit);
  // A truncated read is refused, since cut-off text is not the whole document.
  if (!read.ok() || read.truncated) return std::nullopt;
  return parse_json(read.content);
}

std::string strip_json_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      j = std::min(j + 1, text.size());
      out.append(text.substr(i, j - i));
      i = j;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      auto end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
      // The space keeps the tokens on either side of a block comment apart, and an unclosed
      // comment removes the rest of the text.
      out += ' ';
    } else {
      out += c;
      ++i;
    }
  }
  // Trailing commas: a comma followed only by white space and then "]" or "}".
  std::string cleaned;
  cleaned.reserve(out.size());
  bool in_string = false;
  for (std::size_t k = 0; k < out.size(); ++k) {
    char c = out[k];
    if (in_string) {
      cleaned += c;
      if (c == '\\' && k + 1 < out.size())
        cleaned += out[++k];
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    if (c == ',') {
      std::size_t n = k + 1;
      while (n < out.size() && is_space_char(out[n])) ++n;
      if (n < out.size() && (out[n] == ']' || out[n] == '}')) continue;
    }
    cleaned += c;
  }
  return cleaned;
}

bool is_skipped_folder(std::string_view name) {
  return name.empty() || name.front() == '.' || name == "node_modules" || name == "dist" ||
         name == "build" || name == "venv" || name == "vendor" || name == "target" ||
         name == "__snapshots__";
}

bool walk_files(const fs::path& root, const WalkLimits& limits,
                const std::function<bool(const fs::path& relative)>& on_file) {
  struct Pending {
    fs::path relative;
    int depth;
  };
  std::vector<Pending> pending{{fs::path(), 0}};
  std::size_t entries = 0;
  // The stack makes the walk depth-first, taking the last-pushed folder first, and an unreadable
  // folder is skipped.
  while (!pending.empty()) {
    Pending folder = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(root / folder.relative, ec);
    if (ec) continue;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      // Every entry counts toward the limit, hidden and skipped ones too, and going over returns
      // false.
      if (++entries > limits.max_entries) return false;
      std::string name = it->path().filename().string();
      // Hidden files and hidden folders are both passed over.
      if (name.front() == '.') continue;
      std::error_code tec;
      if (it->is_directory(tec)) {
        // Links to folders are not followed, and a folder at max_depth is not entered; the root is
        // at depth 0.
        if (!it->is_symlink(tec) && !is_skipped_folder(name) && folder.depth < limits.max_depth) {
          pending.push_back({folder.relative / name, folder.depth + 1});
        }
      } else if (it->is_regular_file(tec) && !on_file(folder.relative / name)) {
        return true;
      }
    }
  }
  return true;
}

std::vector<fs::path> list_dir(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // Full paths are collected in iteration order, and an error mid-listing returns what was read
    // so far.
    out.push_back(it->path());
  }
  return out;
}

}  // namespace ostrel::detector
