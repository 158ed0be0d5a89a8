#pragma once
// The system calls whose form differs between operating systems, each behind one function. The
// build picks the file that defines them: system_calls_linux.cpp or system_calls_macos.cpp.
namespace ostrel {

// Renames `src` to `dst` unless `dst` exists. 0, or -1 with errno: EEXIST when `dst` exists;
// EINVAL or ENOSYS when this file system or kernel cannot refuse, and the caller must fall back.
int rename_no_replace(const char* src, const char* dst);

// A pipe whose two ends are closed on exec. 0, or -1 with errno.
int pipe_cloexec(int fds[2]);

}  // namespace ostrel
