// The process finder over /proc: the owner from `status`, the program from the `exe` link, HOME
// from `environ`. Entries vanish while they are read; such a process is passed over.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "core/file_io.h"
#include "core/paths.h"
#include "platform/process_finder.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// Read limits handed to read_text_file: a status file is a few dozen lines, while an environment
// can be long.
constexpr std::size_t kStatusLimit = 16 * 1024;
constexpr std::size_t kEnvironLimit = 1024 * 1024;

// Only a name that is wholly a positive number counts: "self", "12a" and "0" give nothing, so
// those entries are passed over.
std::optional<pid_t> pid_of(const fs::path& entry) {
  std::string name = entry.filename().string();
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

// The real user id from the "Uid:" line of /proc/<pid>/status.
std::optional<uid_t> owner_of(const fs::path& dir) {
  TextRead status = read_text_file(dir / "status", kStatusLimit);
  if (!status.ok()) return std::nullopt;
  // Searching with the leading newline matches "Uid:" only at a line start; +5 skips it. For
  // "Uid:\t1000\t1000…" the first number after the tabs, 1000, is the real id.
  std::size_t at = status.content.find("\nUid:");
  if (at == std::string::npos) return std::nullopt;
  const char* p = status.content.data() + at + 5;
  const char* end = status.content.data() + status.content.size();
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  uid_t uid = 0;
  auto [after, ec] = std::from_chars(p, end, uid);
  (void)after;
  if (ec != std::errc()) return std::nullopt;
  return uid;
}

// Environment entries are separated by NUL bytes, and the first HOME= wins. A last entry without a
// closing NUL is still examined before the loop breaks.
std::optional<std::string> home_of(const fs::path& dir) {
  TextRead environ = read_text_file(dir / "environ", kEnvironLimit);
  if (!environ.ok()) return std::nullopt;
  std::string_view rest = environ.content;
  while (!rest.empty()) {
    std::size_t nul = rest.find('\0');
    std::string_view entry = rest.substr(0, nul);
    if (entry.starts_with("HOME=")) return std::string(entry.substr(5));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return std::nullopt;
}

class ProcProcessFinder : public ProcessFinder {
 public:
  ProcProcessFinder(fs::path proc_root, uid_t uid) : proc_(std::move(proc_root)), uid_(uid) {}

  std::vector<pid_t> find_serving(std::string_view program, const fs::path& home) const override {
    std::vector<pid_t> found;
    // Both homes go through canonical_form, so the same folder written differently, with a
    // trailing slash for example, compares equal.
    fs::path wanted_home = canonical_form(home);
    std::error_code ec;
    // The error_code form ends the walk quietly: an unreadable or missing root gives an empty
    // result rather than an exception.
    for (fs::directory_iterator it(proc_, ec), end; !ec && it != end; it.increment(ec)) {
      auto pid = pid_of(it->path());
      // Owner first: exe and environ are read only for processes of this user, and an unreadable
      // status (nullopt) never equals uid_.
      if (!pid || owner_of(it->path()) != uid_) continue;
      std::error_code link_ec;
      fs::path exe = fs::read_symlink(it->path() / "exe", link_ec);
      if (link_ec || !is_program_file(exe, program)) continue;
      auto process_home = home_of(it->path());
      // A process without HOME, or with an empty one, never serves any home.
      if (!process_home || process_home->empty()) continue;
      if (canonical_form(*process_home) != wanted_home) continue;
      found.push_back(*pid);
    }
    // Directory order is unspecified; sorting gives the ascending order the interface promises.
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  fs::path proc_;
  uid_t uid_;
};

}  // namespace

bool is_program_file(const fs::path& executable, std::string_view program) {
  std::string name = executable.filename().string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
  // "ostrel-service (deleted)" becomes "ostrel-service" and matches; "ostrel-service-old" matches
  // only if "old" were the target triple.
  return name == program || name == std::string(program) + "-" + target_triple();
}

std::unique_ptr<ProcessFinder> make_proc_process_finder(fs::path proc_root, uid_t uid) {
  return std::make_unique<ProcProcessFinder>(std::move(proc_root), uid);
}

std::unique_ptr<ProcessFinder> make_process_finder() {
  return make_proc_process_finder("/proc", ::getuid());
}

}  // namespace ostrel
