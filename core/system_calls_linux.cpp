/*
 * Linux forms of the calls that differ between systems: renameat2 for a rename that refuses to
 * replace, pipe2 for close-on-exec pipes, and the st_ctim and st_mtim fields for nanosecond times.
 */
#include "core/system_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel {

int rename_no_replace(const char* src, const char* dst) {
#ifdef RENAME_NOREPLACE
  // With RENAME_NOREPLACE the kernel itself refuses an existing dst with EEXIST, so no
  // check-then-rename gap exists.
  return ::renameat2(AT_FDCWD, src, AT_FDCWD, dst, RENAME_NOREPLACE);
#else
  (void)src;
  (void)dst;
  errno = ENOSYS;  // a C library older than the call
  return -1;
#endif
}

int pipe_cloexec(int fds[2]) {
  // pipe2 sets close-on-exec on both ends in one call, so no forked child can inherit them
  // unflagged.
  return ::pipe2(fds, O_CLOEXEC);
}

std::int64_t change_time_ns(const struct stat& st) {
  // Seconds are widened before multiplying so a 32-bit time_t cannot overflow; 2 s and 5 ns give
  // 2000000005.
  return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

std::int64_t modification_time_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

const char* target_system_suffix() {
  return "-unknown-linux-gnu";
}

}  // namespace ostrel
