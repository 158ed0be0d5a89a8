/*
 * Reads and writes macOS tags by running the `mdls` and `xattr` command-line tools, named bare in
 * argv. get() runs `mdls` with a 2-second limit, parses its raw text listing line by line and
 * returns the names sorted. set() encodes the list as a binary property list in hexadecimal and
 * hands it to `xattr -wx` with a 5-second limit, logging the reason on failure. The backend object
 * keeps no state, so each call starts a fresh process.
 */
#include <plist/plist.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "core/log.h"
#include "core/process.h"
#include "core/utf8_text.h"
#include "platform/finder_tags.h"

namespace ostrel {

namespace {

using namespace std::chrono_literals;

// Absolute, so that a name starting with "-" can never read as an option.
std::string path_argument(const std::filesystem::path& path) {
  // When the path cannot be made absolute, the path is passed unchanged.
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return (ec ? path : abs).string();
}

// Strips every leading and trailing copy of `c`, not just one, so ",,a,," becomes "a"; inner
// copies stay.
std::string_view strip_char(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// A binary property list holding an array of texts, as hexadecimal digits.
std::optional<std::string> tags_plist_hex(const std::vector<std::string>& tags) {
  // Every tag, empty ones included, becomes one string item. A missing output buffer after
  // encoding is the only failure reported. Each byte then becomes two lowercase digits, high half
  // first, so the output is exactly twice `length` characters long.
  plist_t array = plist_new_array();
  for (const auto& t : tags) plist_array_append_item(array, plist_new_string(t.c_str()));
  char* bin = nullptr;
  uint32_t length = 0;
  plist_to_bin(array, &bin, &length);
  plist_free(array);
  if (!bin) return std::nullopt;
  static const char* digits = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (uint32_t i = 0; i < length; ++i) {
    auto b = static_cast<unsigned char>(bin[i]);
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  std::free(bin);
  return hex;
}

class MdlsFinderTags : public FinderTags {
 public:
  // Any result that run_process does not report as ok gives an empty list, as the interface asks.
  std::vector<std::string> get(const std::filesystem::path& path) override {
    std::vector<std::string> tags;
    ProcessOptions opts;
    opts.argv = {"mdls", "-name", "kMDItemUserTags", "-raw", path_argument(path)};
    opts.timeout = 2s;
    auto r = run_process(opts);
    if (!r.ok()) return tags;
    auto out = trim_view(r.out);
    // Output that is blank after trimming, or is exactly "(null)", means the path has no tags.
    if (out.empty() || out == "(null)") return tags;
    std::size_t start = 0;
    // Splits on newlines; `<=` lets the text after the last newline be read too. Each line is
    // trimmed, then loses its edge commas, then its edge quotes: `  "a, b",` becomes `a, b`, and `
    // Work,` becomes `Work`. The bracket lines and lines left empty, such as a lone ",", are
    // skipped.
    while (start <= out.size()) {
      auto nl = out.find('\n', start);
      auto line =
          out.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      auto name = strip_char(strip_char(trim_view(line), ','), '"');
      if (!name.empty() && name != "(" && name != ")") tags.emplace_back(name);
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    // std::string ordering compares bytes, which gives the order by character code that the
    // interface promises.
    std::sort(tags.begin(), tags.end());
    return tags;
  }

  // The logged reason depends on where it failed: encoding, a process that never started (its own
  // error text if any), a timeout, or else xattr's trimmed stderr, falling back to its exit
  // status.
  bool set(const std::filesystem::path& path, const std::vector<std::string>& tags) override {
    std::string error;
    auto hex = tags_plist_hex(tags);
    if (!hex) {
      error = "could not encode the tag list";
    } else {
      ProcessOptions opts;
      opts.argv = {"xattr", "-wx", "com.apple.metadata:_kMDItemUserTags", *hex,
                   path_argument(path)};
      opts.timeout = 5s;
      auto r = run_process(opts);
      if (r.ok()) return true;
      if (!r.started) {
        error = r.error.empty() ? "xattr could not be started" : r.error;
      } else if (r.timed_out) {
        error = "xattr timed out";
      } else {
        error = trim(r.err);
        if (error.empty()) error = "xattr exited with status " + std::to_string(r.exit_code);
      }
    }
    log_error("Failed to set Finder tags for " + path.string() + ": " + error);
    return false;
  }
};

}  // namespace

std::unique_ptr<FinderTags> make_mdls_finder_tags() {
  return std::make_unique<MdlsFinderTags>();
}

}  // namespace ostrel
