#include "watcher/project_detector/git_state.h"

#include <git2.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/log.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// ---- libgit2 handles ----

void ensure_libgit2() {
  static std::once_flag once;
  // Never shut down: reads may run on any thread until the process ends.
  std::call_once(once, [] { git_libgit2_init(); });
}

template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using RepoPtr = std::unique_ptr<git_repository, Freer<git_repository, git_repository_free>>;
using RefPtr = std::unique_ptr<git_reference, Freer<git_reference, git_reference_free>>;
using IndexPtr = std::unique_ptr<git_index, Freer<git_index, git_index_free>>;
using TreePtr = std::unique_ptr<git_tree, Freer<git_tree, git_tree_free>>;
using DiffPtr = std::unique_ptr<git_diff, Freer<git_diff, git_diff_free>>;
using ConfigPtr = std::unique_ptr<git_config, Freer<git_config, git_config_free>>;
using ConfigIteratorPtr =
    std::unique_ptr<git_config_iterator, Freer<git_config_iterator, git_config_iterator_free>>;
using ObjectPtr = std::unique_ptr<git_object, Freer<git_object, git_object_free>>;

std::string last_git_error() {
  const git_error* e = git_error_last();
  return e && e->message ? e->message : "unknown error";
}

std::string short_id(const git_oid* oid) {
  char hex[GIT_OID_HEXSZ + 1] = {};
  git_oid_tostr(hex, sizeof hex, oid);
  return std::string(hex, 7);
}

// ---- branch and upstream ----

// The "remote.*" and "branch.*" entries of a repository's configuration, in order (for a name set
// twice the last one counts, as in git). Read entry by entry, once per git state: through libgit2
// 1.5's own remote lookups (git_remote_list, git_remote_lookup, git_branch_upstream_name) the
// configuration is matched against regular expressions that lose the match data of every entry
// they do not match, about 20 KB each with PCRE2.
struct RemoteConfig {
  bool readable = false;
  std::vector<std::pair<std::string, std::string>> entries;  // name, value
};

RemoteConfig read_remote_config(git_repository* repo) {
  RemoteConfig out;
  git_config* raw_config = nullptr;
  if (git_repository_config_snapshot(&raw_config, repo) != 0) return out;
  ConfigPtr config(raw_config);
  git_config_iterator* raw_entries = nullptr;
  if (git_config_iterator_new(&raw_entries, config.get()) != 0) return out;
  ConfigIteratorPtr entries(raw_entries);
  out.readable = true;
  git_config_entry* entry = nullptr;
  while (git_config_next(&entry, entries.get()) == 0) {
    if (!entry->name || !entry->value) continue;
    const std::string_view name(entry->name);
    if (name.starts_with("remote.") || name.starts_with("branch.")) {
      out.entries.emplace_back(name, entry->value);
    }
  }
  return out;
}

// What git_remote_list counts as a remote: "remote.<name>.url" or "remote.<name>.pushurl".
bool names_a_remote_url(std::string_view name) {
  constexpr std::string_view prefix = "remote.";
  if (!name.starts_with(prefix)) return false;
  for (std::string_view suffix : {std::string_view(".url"), std::string_view(".pushurl")}) {
    if (name.size() >= prefix.size() + suffix.size() && name.ends_with(suffix)) return true;
  }
  return false;
}

bool has_remote(const RemoteConfig& config) {
  if (!config.readable) return true;  // an unreadable configuration: do not claim there is none
  return std::any_of(config.entries.begin(), config.entries.end(),
                     [](const auto& entry) { return names_a_remote_url(entry.first); });
}

// The remote-tracking reference `branch_ref` follows, as git_branch_upstream_name names it: its
// "merge" reference mapped through the first fetch refspec of its remote that matches it (the
// reference itself for the remote "."); empty when it follows none.
std::string upstream_of(const RemoteConfig& config, const std::string& branch_ref) {
  constexpr std::string_view heads = "refs/heads/";
  if (!branch_ref.starts_with(heads)) return {};
  const std::string branch = "branch." + branch_ref.substr(heads.size());
  const std::string remote_key = branch + ".remote", merge_key = branch + ".merge";
  std::string remote, merge;
  for (const auto& [name, value] : config.entries) {
    if (name == remote_key) remote = value;
    if (name == merge_key) merge = value;
  }
  if (remote.empty() || merge.empty()) return {};
  if (remote == ".") return merge;
  const std::string section = "remote." + remote;
  bool exists = false;
  std::string tracking;
  for (const auto& [name, value] : config.entries) {
    if (name == section + ".url" || name == section + ".pushurl") exists = true;
    if (!tracking.empty() || name != section + ".fetch") continue;
    git_refspec* spec = nullptr;
    if (git_refspec_parse(&spec, value.c_str(), 1) != 0) continue;
    git_buf out = {};
    if (git_refspec_src_matches(spec, merge.c_str()) &&
        git_refspec_transform(&out, spec, merge.c_str()) == 0) {
      tracking.assign(out.ptr, out.size);
    }
    git_buf_dispose(&out);
    git_refspec_free(spec);
  }
  return exists ? tracking : std::string();
}

// Sets branch, branch_ref, upstream_ref, ahead and behind; false when HEAD cannot be read.
bool read_branch(git_repository* repo, const RemoteConfig& config, GitState& s) {
  git_reference* raw = nullptr;
  const int rc = git_repository_head(&raw, repo);
  RefPtr head(raw);
  if (rc == GIT_EUNBORNBRANCH) {
    // A branch without commits yet: HEAD still names it.
    git_reference* sym = nullptr;
    if (git_reference_lookup(&sym, repo, "HEAD") != 0) return false;
    RefPtr sym_ref(sym);
    const char* target = git_reference_symbolic_target(sym);
    if (!target) return false;
    s.branch_ref = target;
    s.branch = s.branch_ref.rfind("refs/heads/", 0) == 0 ? s.branch_ref.substr(11) : s.branch_ref;
    return true;
  }
  if (rc != 0) return false;
  if (git_repository_head_detached(repo) == 1) {
    s.branch = "detached HEAD at " + short_id(git_reference_target(head.get()));
    return true;
  }
  s.branch_ref = git_reference_name(head.get());
  s.branch = git_reference_shorthand(head.get());

  s.upstream_ref = upstream_of(config, s.branch_ref);
  if (s.upstream_ref.empty()) return true;
  git_oid upstream;
  const git_oid* local = git_reference_target(head.get());
  if (!local || git_reference_name_to_id(&upstream, repo, s.upstream_ref.c_str()) != 0) return true;
  std::size_t ahead = 0, behind = 0;
  if (git_graph_ahead_behind(&ahead, &behind, repo, local, &upstream) == 0) {
    s.ahead = static_cast<int>(ahead);
    s.behind = static_cast<int>(behind);
  }
  return true;
}

// ---- changes ----

struct ChangeCounter {
  std::unordered_set<std::string> paths;  // a path changed in index and work tree counts once
  std::size_t max = 0;
  std::chrono::steady_clock::time_point deadline;
  unsigned ticks = 0;
  bool capped = false;
  bool timed_out = false;
};

int note_change(const git_diff*, const git_diff_delta* delta, const char*, void* payload) {
  auto* c = static_cast<ChangeCounter*>(payload);
  const char* path = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
  if (path) c->paths.emplace(path);
  if (c->paths.size() >= c->max) {
    c->capped = true;
    return -1;
  }
  return 1;  // counted; the diff itself need not keep it
}

int check_time(const git_diff*, const char*, const char*, void* payload) {
  auto* c = static_cast<ChangeCounter*>(payload);
  if ((c->ticks++ & 63) != 0) return 0;  // the clock is read now and then, from the first file on
  if (std::chrono::steady_clock::now() < c->deadline) return 0;
  c->timed_out = true;
  return -1;
}

git_diff_options diff_options(ChangeCounter& counter, std::uint32_t flags) {
  git_diff_options o;
  git_diff_options_init(&o, GIT_DIFF_OPTIONS_VERSION);
  o.flags = flags | GIT_DIFF_SKIP_BINARY_CHECK;
  // A submodule counts when its checked-out commit moved; its own files are not walked.
  o.ignore_submodules = GIT_SUBMODULE_IGNORE_DIRTY;
  o.notify_cb = note_change;
  o.progress_cb = check_time;
  o.payload = &counter;
  return o;
}

bool stopped_by_us(const ChangeCounter& c) {
  return c.capped || c.timed_out;
}

// Counts changed entries between HEAD and the index, and between the index and the work tree
// (untracked files too, an untracked folder as one entry, ignored files not). False on an error.
bool count_changes(git_repository* repo, ChangeCounter& counter) {
  git_index* raw_index = nullptr;
  if (git_repository_index(&raw_index, repo) != 0) return false;
  IndexPtr index(raw_index);

  TreePtr tree;
  git_object* head_tree = nullptr;
  if (git_revparse_single(&head_tree, repo, "HEAD^{tree}") == 0) {
    tree.reset(reinterpret_cast<git_tree*>(head_tree));
  } else if (git_repository_head_unborn(repo) != 1) {
    return false;
  }  // unborn: everything in the index is new

  git_diff* raw = nullptr;
  git_diff_options staged = diff_options(counter, 0);
  int rc = git_diff_tree_to_index(&raw, repo, tree.get(), index.get(), &staged);
  DiffPtr staged_diff(raw);
  if (rc != 0) return stopped_by_us(counter);

  raw = nullptr;
  git_diff_options work = diff_options(counter, GIT_DIFF_INCLUDE_UNTRACKED);
  rc = git_diff_index_to_workdir(&raw, repo, index.get(), &work);
  DiffPtr work_diff(raw);
  return rc == 0 || stopped_by_us(counter);
}

}  // namespace

GitState read_git_state(const fs::path& repo, const GitLimits& limits) {
  GitState s;
  std::error_code ec;
  if (!fs::is_directory(repo / ".git", ec)) return s;
  s.repo = true;
  s.state = "unknown";
  ensure_libgit2();

  git_repository* raw = nullptr;
  if (git_repository_open_ext(&raw, repo.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
    log_message(LogLevel::debug,
                "Cannot read git state of " + repo.string() + ": " + last_git_error());
    return s;
  }
  RepoPtr git(raw);
  const RemoteConfig config = read_remote_config(git.get());
  if (!read_branch(git.get(), config, s)) {
    log_message(LogLevel::debug, "Cannot read HEAD of " + repo.string() + ": " + last_git_error());
    return s;
  }

  ChangeCounter counter;
  counter.max = static_cast<std::size_t>(std::max(1, limits.max_changes));
  counter.deadline = std::chrono::steady_clock::now() + limits.time;
  if (!count_changes(git.get(), counter)) {
    log_message(LogLevel::debug,
                "Cannot read git changes of " + repo.string() + ": " + last_git_error());
    return s;
  }
  s.changed = static_cast<int>(counter.paths.size());
  s.capped = stopped_by_us(counter);
  if (counter.capped) {
    log_message(LogLevel::debug, "Git changes of " + repo.string() + ": at least " +
                                     std::to_string(s.changed) + ", counting stopped there");
  } else if (counter.timed_out) {
    log_message(LogLevel::debug, "Git changes of " + repo.string() + ": at least " +
                                     std::to_string(s.changed) + " when the time limit ran out");
    if (s.changed == 0) return s;  // unknown: it may or may not be clean
  }
  s.state = has_remote(config) ? "ok" : "no-remote";
  return s;
}

ojson git_fields(const GitState& s) {
  ojson f = ojson::object();
  f["git_state"] = s.state;
  f["git_dirty"] = s.dirty();
  f["git_changed"] = s.changed;
  f["git_ahead"] = s.ahead;
  f["git_behind"] = s.behind;
  f["git_branch"] = s.branch;
  return f;
}

}  // namespace ostrel
