#pragma once
// The system calls whose form differs between operating systems, each behind one function. The
// build picks the file that defines them: system_calls_linux.cpp or system_calls_macos.cpp.
#include <sys/stat.h>

#include <cstdint>

namespace ostrel {

// Renames `src` to `dst` unless `dst` exists. 0, or -1 with errno: EEXIST when `dst` exists;
// EINVAL or ENOSYS when this file system or kernel cannot refuse, and the caller must fall back.
int rename_no_replace(const char* src, const char* dst);

// A pipe whose two ends are closed on exec. 0, or -1 with errno.
int pipe_cloexec(int fds[2]);

// A file's change and modification times, in nanoseconds since the epoch.
std::int64_t change_time_ns(const struct stat& st);
std::int64_t modification_time_ns(const struct stat& st);

// The operating-system part of a target triple: "-unknown-linux-gnu", "-apple-darwin".
const char* target_system_suffix();

}  // namespace ostrel
