// Memory figures from /proc: one small read per process (two for the few that match), no child
// process.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

#include "platform/memory_probe.h"

namespace ostrel {

namespace {

namespace fs = std::filesystem;

// Reads a small file whole with plain system calls, relative to an open folder; /proc files report
// size 0, and iostreams cost more than the read itself at a few hundred processes per sample.
bool read_small(int dir_fd, const char* path, std::string& out) {
  int fd = ::openat(dir_fd, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char buf[4096];
  out.clear();
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > 64 * 1024) break;
  }
  ::close(fd);
  return true;
}

struct ProcEntry {
  long pid = 0;
  long ppid = 0;
  std::string comm;
  double kib = 0;
};

// "pid (comm) state ppid ... rss ..." where comm may hold blanks and parentheses; rss is the
// 24th field, in pages.
bool parse_stat(const std::string& text, double page_kib, ProcEntry& e) {
  auto open = text.find('(');
  auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  e.pid = std::strtol(text.c_str(), nullptr, 10);
  e.comm = text.substr(open + 1, close - open - 1);
  const char* p = text.c_str() + close + 1;
  // Fields 3 (state) to 24 (rss) follow the name.
  long field = 2;
  long rss_pages = 0;
  while (*p && field < 24) {
    while (*p == ' ') ++p;
    ++field;
    char* end = nullptr;
    if (field == 4) e.ppid = std::strtol(p, &end, 10);
    if (field == 24) rss_pages = std::strtol(p, &end, 10);
    while (*p && *p != ' ') ++p;
  }
  if (field < 24) return false;
  e.kib = static_cast<double>(rss_pages) * page_kib;
  return true;
}

// Index into kMemoryAppNames for a process name, or -1.
int app_by_name(std::string_view comm) {
  if (comm == "ostrel") return 0;
  if (comm == "ostrel2") return 1;
  if (comm == "cursor") return 2;
  return -1;
}

bool is_web_view_helper(std::string_view comm) {
  return comm.starts_with("WebKit");
}

std::optional<double> meminfo_free_pct(const std::string& text) {
  double total = -1, available = -1;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    auto value = [&line] {
      return std::strtod(std::string(line.substr(line.find(':') + 1)).c_str(), nullptr);
    };
    if (line.starts_with("MemTotal:")) total = value();
    if (line.starts_with("MemAvailable:")) available = value();
    pos = end + 1;
  }
  if (total <= 0 || available < 0) return std::nullopt;
  return available / total * 100.0;
}

class ProcMemoryProbe : public MemoryProbe {
 public:
  explicit ProcMemoryProbe(fs::path root) : root_(std::move(root)) {
    long page = ::sysconf(_SC_PAGESIZE);
    page_kib_ = page > 0 ? static_cast<double>(page) / 1024.0 : 4.0;
  }

  MemorySample sample() override {
    MemorySample s;
    for (const auto& name : kMemoryAppNames) s.apps.push_back({name, 0});
    sum_processes(s);
    std::string meminfo;
    if (!read_small(AT_FDCWD, (root_ / "meminfo").c_str(), meminfo)) {
      s.system_error = "cannot read " + (root_ / "meminfo").string();
    } else {
      s.system_free_pct = meminfo_free_pct(meminfo);
      if (!s.system_free_pct) s.system_error = "no MemTotal or MemAvailable in meminfo";
    }
    return s;
  }

 private:
  void sum_processes(MemorySample& s) {
    DIR* dir = ::opendir(root_.c_str());
    if (!dir) {
      s.apps_error = "cannot list " + root_.string();
      return;
    }
    std::vector<ProcEntry> helpers;
    std::map<long, int> app_of_pid;  // the named processes found, by pid
    std::string text, path;
    const int dir_fd = ::dirfd(dir);
    while (dirent* d = ::readdir(dir)) {
      if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
      // The name alone first: the kernel makes "comm" far more cheaply than "stat", and nearly
      // every process is passed over on its name.
      path.assign(d->d_name).append("/comm");
      if (!read_small(dir_fd, path.c_str(), text)) continue;
      if (!text.empty() && text.back() == '\n') text.pop_back();
      if (app_by_name(text) < 0 && !is_web_view_helper(text)) continue;
      path.assign(d->d_name).append("/stat");
      ProcEntry e;
      // A process may end between the listing and the read: skip it.
      if (!read_small(dir_fd, path.c_str(), text) || !parse_stat(text, page_kib_, e)) continue;
      int app = app_by_name(e.comm);
      if (app >= 0) {
        s.apps[static_cast<std::size_t>(app)].kib += e.kib;
        app_of_pid[e.pid] = app;
      } else if (is_web_view_helper(e.comm)) {
        helpers.push_back(std::move(e));
      }
    }
    ::closedir(dir);
    for (const auto& h : helpers) {
      auto it = app_of_pid.find(h.ppid);
      // The editor's processes all carry its own name; only the desktop app has WebKit helpers.
      if (it != app_of_pid.end() && it->second <= 1)
        s.apps[static_cast<std::size_t>(it->second)].kib += h.kib;
    }
  }

  fs::path root_;
  double page_kib_;
};

}  // namespace

std::unique_ptr<MemoryProbe> make_proc_memory_probe(fs::path proc_root) {
  return std::make_unique<ProcMemoryProbe>(std::move(proc_root));
}

}  // namespace ostrel
