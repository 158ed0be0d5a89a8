/*
 * Handles stored files that cannot be used: keep_corrupt_copy saves a damaged file beside itself
 * under a timestamped name, reusing an earlier copy with the same bytes, and write_target follows
 * symbolic links to the file a write should replace.
 */
#include "core/stored_files.h"

#include <system_error>

#include "core/file_io.h"
#include "core/log.h"
#include "core/time_text.h"

namespace ostrel {

namespace {

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // A size mismatch or a failed size lookup gives false before either file is read in full.
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  TextRead ra = read_text_file(a);
  TextRead rb = read_text_file(b);
  return ra.ok() && rb.ok() && ra.content == rb.content;
}

// An earlier copy of the same bytes, made by an earlier load.
std::optional<fs::path> existing_copy(const fs::path& file, const std::string& prefix) {
  std::error_code ec;
  // An unreadable folder ends the scan at once, so no earlier copy is found and a new one is
  // attempted.
  for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(prefix)) continue;
    if (same_bytes(file, it->path())) return it->path();
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> keep_corrupt_copy(const fs::path& file) {
  // For "config.json" the prefix is "config.json.corrupt-", which also selects the candidates in
  // existing_copy.
  const std::string prefix = file.filename().string() + ".corrupt-";
  if (auto earlier = existing_copy(file, prefix)) return earlier;
  const std::string stamp = local_clash_stamp();
  std::error_code ec;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Attempt 0 uses the bare stamp; attempt 1 adds "-2", and so on up to "-100", so copies made
    // within the same stamp still get distinct names.
    fs::path copy = file.parent_path() /
                    (prefix + stamp + (attempt > 0 ? "-" + std::to_string(attempt + 1) : ""));
    // copy_file keeps the mode (the configuration's 0600 included) and never overwrites here.
    if (fs::copy_file(file, copy, fs::copy_options::none, ec)) {
      log_warning("Kept the unreadable " + file.string() + " as " + copy.string());
      return copy;
    }
    // Only a name clash tries the next name; any other failure stops and is logged below with that
    // error.
    if (ec != std::errc::file_exists) break;
  }
  log_error("Could not keep a copy of the unreadable " + file.string() + ": " + ec.message());
  return std::nullopt;
}

fs::path write_target(const fs::path& path) {
  fs::path current = path;
  // The system's own limit on links followed in one lookup.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    // A path that does not exist is not a link, so a dangling link's final target is returned even
    // though nothing is there yet.
    if (!fs::is_symlink(fs::symlink_status(current, ec))) return current;
    fs::path next = fs::read_symlink(current, ec);
    // An unreadable link is returned itself, so the write replaces the link rather than failing.
    if (ec) return current;
    // The result is not normalised; a relative target such as "dotfiles/config.json" is simply
    // appended to the link's folder.
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return current;
}

}  // namespace ostrel
