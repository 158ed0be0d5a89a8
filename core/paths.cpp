/*
 * Resolves the folders and names the programs depend on from the environment, the password
 * database and the running executable's location, and compares paths after normalising them.
 * canonical_form feeds path_within, which compares whole path components, so a sibling such as
 * "ab" never counts as lying in "a".
 */
#include "core/paths.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/system_calls.h"

namespace ostrel {

fs::path home_dir() {
  const char* home = std::getenv("HOME");
  // An empty HOME is treated like an unset one.
  if (home && *home) return fs::path(home);
  struct passwd pw;
  struct passwd* result = nullptr;
  // A fixed 16 KiB buffer; a record that does not fit makes the call fail and the root folder is
  // returned.
  std::vector<char> buf(16384);
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && pw.pw_dir)
    return fs::path(pw.pw_dir);
  return fs::path("/");
}

fs::path log_folder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is ignored and the home-based default is used.
  if (state && fs::path(state).is_absolute()) return fs::path(state) / "ostrel";
  return home_dir() / ".local" / "state" / "ostrel";
}

fs::path executable_path() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, a made-up name in the current folder is returned, so its parent is
  // still a real folder.
  if (ec) return fs::current_path(ec) / "unknown";
  return p;
}

fs::path service_folder() {
  fs::path exe_dir = executable_path().parent_path();
  std::error_code ec;
  for (fs::path dir = exe_dir; !dir.empty(); dir = dir.parent_path()) {
    if (fs::is_regular_file(dir / "marketing" / "index.html", ec)) return dir;
    // The root is its own parent, so without this the loop would never end.
    if (dir == dir.root_path()) break;
  }
  return exe_dir;
}

fs::path dashboard_dir() {
  const char* env = std::getenv("OSTREL_DASHBOARD_DIR");
  if (env && *env) return fs::path(env);
  return service_folder() / "dashboard" / ".output" / "public";
}

std::string target_triple() {
  struct utsname u;
  // Falls back to x86_64 when uname fails; "arm64" is renamed to the GNU spelling "aarch64".
  std::string arch = uname(&u) == 0 ? u.machine : "x86_64";
  if (arch == "arm64") arch = "aarch64";
  return arch + target_system_suffix();
}

fs::path canonical_form(const fs::path& path) {
  std::error_code ec;
  fs::path abs = path.is_absolute() ? path : fs::absolute(path, ec);
  fs::path c = fs::weakly_canonical(abs, ec);
  // On failure the absolute path is only normalised lexically, without following links.
  if (ec) return abs.lexically_normal();
  // weakly_canonical keeps a trailing separator; drop it so comparisons line up
  std::string s = c.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

bool path_within(const fs::path& path, const fs::path& root) {
  fs::path p = canonical_form(path);
  fs::path r = canonical_form(root);
  auto pi = p.begin(), ri = r.begin();
  // Each of root's components must match path's in order; path may go on past root. E.g. /t/a/b
  // within /t/a matches "/", "t", "a" and is true; /t/ab fails at "ab" against "a".
  for (; ri != r.end(); ++ri, ++pi) {
    if (pi == p.end() || *pi != *ri) return false;
  }
  return true;
}

bool is_plain_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0') return false;
  return true;
}

}  // namespace ostrel
