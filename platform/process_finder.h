#pragma once
// Finds the running processes of one of our programs that serve one home folder: run by this
// user, from an executable of that name (or the build's "<name>-<target triple>" copy), with the
// same HOME in their environment. Another user's service, or ours started for another home (a
// test, a second account's session), is never found, so it is never signalled or counted.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace ostrel {

class ProcessFinder {
 public:
  virtual ~ProcessFinder() = default;
  // The matching process ids, ascending; empty when none runs or the process table is unreadable.
  virtual std::vector<pid_t> find_serving(std::string_view program,
                                          const std::filesystem::path& home) const = 0;
};

// The process table under `proc_root` (a /proc-shaped folder), for processes of user `uid`.
std::unique_ptr<ProcessFinder> make_proc_process_finder(std::filesystem::path proc_root, uid_t uid);
// The backend for this system, for the current user.
std::unique_ptr<ProcessFinder> make_process_finder();

// Whether an executable file is `program` or its "<program>-<target triple>" copy. A running
// program's file that was replaced on disk still counts (Linux reports it " (deleted)").
bool is_program_file(const std::filesystem::path& executable, std::string_view program);

}  // namespace ostrel
