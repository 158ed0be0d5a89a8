#include "core/system_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel {

int rename_no_replace(const char* src, const char* dst) {
  if (::renamex_np(src, dst, RENAME_EXCL) == 0) return 0;
  if (errno == ENOTSUP) errno = EINVAL;
  return -1;
}

// Without pipe2 the flag follows in a second call: a child forked by another thread in between
// holds the ends until it execs.
int pipe_cloexec(int fds[2]) {
  if (::pipe(fds) != 0) return -1;
  for (int i = 0; i < 2; ++i) {
    if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
      int err = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      errno = err;
      return -1;
    }
  }
  return 0;
}

std::int64_t change_time_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_ctimespec.tv_sec) * 1000000000 + st.st_ctimespec.tv_nsec;
}

std::int64_t modification_time_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtimespec.tv_sec) * 1000000000 + st.st_mtimespec.tv_nsec;
}

const char* target_system_suffix() {
  return "-apple-darwin";
}

}  // namespace ostrel
