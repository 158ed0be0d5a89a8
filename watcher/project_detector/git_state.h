#pragma once
// What git says about one repository folder: its branch, how many changes wait to be committed,
// and how far the branch is from its upstream. Read with libgit2 from local files alone: no
// process per repository, no network.
//
// A read is bounded: it stops at `max_changes` changed entries (the count then reads as at least
// that) and after `time` (a read cut short before it found a change says "unknown"). Reads never
// write to the repository. Safe to call from several threads at once.
#include <chrono>
#include <filesystem>
#include <string>

#include "core/json.h"

namespace ostrel {

struct GitLimits {
  std::chrono::milliseconds time{2000};
  int max_changes = 1000;
};

struct GitState {
  bool repo = false;           // a .git folder exists
  std::string state = "none";  // "none", "no-remote", "unknown" or "ok"
  // The branch's short name, "detached HEAD at <short id>", or "" when not known.
  std::string branch;
  int changed = 0;      // changed entries of index and work tree, untracked included
  bool capped = false;  // the read stopped early; `changed` is a lower bound
  int ahead = 0;
  int behind = 0;
  // Full names of the branch's ref and its upstream's ref, "" when none: what the cache stamps.
  std::string branch_ref;
  std::string upstream_ref;

  bool dirty() const { return changed > 0; }
  bool operator==(const GitState&) const = default;
};

// Reads the state of the repository at `repo` (its .git folder, not a parent's).
GitState read_git_state(const std::filesystem::path& repo, const GitLimits& limits = {});

// The record fields: git_state, git_dirty, git_changed, git_ahead, git_behind, git_branch.
ojson git_fields(const GitState& state);

}  // namespace ostrel
