/*
 * Turns the git history of each registered project's .in folder into task events. collect_timeline
 * runs git log with name-status per repository, parse_git_log groups the output into commits, and
 * end_commit turns each commit's renames, adds and deletes into moved, created and deleted events
 * whose states come from readiness_from_path. Events of all projects are merged newest first and
 * cut to the requested count. TimelineCache keeps such results per (before, limit) behind one
 * mutex, ages them out after kFreshFor and bounds their number.
 */
#include "watcher/prompts/timeline.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/log.h"
#include "core/process.h"
#include "core/utf8_text.h"

namespace ostrel {

namespace {

// Only these names, as the folder right under .in, count as a state; any other folder there, or
// none, reads as "unrefined".
constexpr std::array<std::string_view, 6> kStateFolders = {"auto-refined", "refined", "built",
                                                           "closed",       "later",   "ux-issues"};

// With max_parts set, the last part takes the rest unsplit: split("COMMIT|h|d|a|b", '|', 4) gives
// COMMIT, h, d and "a|b", keeping a '|' inside a subject. Empty text gives one empty part;
// max_parts 0 means no limit.
std::vector<std::string> split(std::string_view text, char sep, std::size_t max_parts = 0) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(sep, start);
    if (end == std::string_view::npos || (max_parts && parts.size() + 1 == max_parts)) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

struct FileChange {
  std::string path;
  std::string old_path;  // renames only
};

struct Commit {
  std::string hash, date, subject;
  std::vector<FileChange> renames, added, deleted;
};

ojson make_event(const Commit& c, const std::string& path, const char* kind,
                 const std::optional<std::string>& from, const std::optional<std::string>& to,
                 const std::string& project_name, const std::string& project_path) {
  ojson e = ojson::object();
  e["id"] = c.hash + ":" + path;
  e["timestamp"] = c.date;
  e["project_name"] = project_name;
  e["project_path"] = project_path;
  e["item_name"] = task_name_from_path(path);
  e["event_type"] = kind;
  if (from) e["from_state"] = *from;
  if (to) e["to_state"] = *to;
  e["commit_message"] = c.subject;
  return e;
}

// Within one commit, renames come first, then add/delete pairs read as moves, then the unpaired
// adds and deletes, all with the commit's date and subject.
void end_commit(const Commit& c, const std::string& name, const std::string& path, ojson& out) {
  // A rename git detected always gives a moved event, even when both paths read as the same state.
  for (const FileChange& r : c.renames) {
    out.push_back(make_event(c, r.path, "moved", readiness_from_path(r.old_path),
                             readiness_from_path(r.path), name, path));
  }
  // An add and a delete of one task name in one commit is a move that git did not detect as a
  // rename; for several files of one name the last one counts.
  std::map<std::string, std::size_t> last_added, last_deleted;
  for (std::size_t i = 0; i < c.added.size(); ++i)
    last_added[task_name_from_path(c.added[i].path)] = i;
  for (std::size_t i = 0; i < c.deleted.size(); ++i)
    last_deleted[task_name_from_path(c.deleted[i].path)] = i;
  std::vector<bool> added_used(c.added.size()), deleted_used(c.deleted.size());
  for (std::size_t i = 0; i < c.added.size(); ++i) {
    std::string task = task_name_from_path(c.added[i].path);
    // Only the last added file of a task name can pair, and only with the last deleted file of
    // that name; the others fall through as created or deleted.
    if (last_added[task] != i) continue;
    auto d = last_deleted.find(task);
    if (d == last_deleted.end()) continue;
    std::string from = readiness_from_path(c.deleted[d->second].path);
    std::string to = readiness_from_path(c.added[i].path);
    // Equal states are no move, so such a pair stays a created and a deleted event. Example:
    // deleting .in/refined/fix-a.md and adding .in/built/fix_a.md both give task "fix a", so one
    // moved event goes from refined to built.
    if (from == to) continue;
    out.push_back(make_event(c, c.added[i].path, "moved", from, to, name, path));
    added_used[i] = true;
    deleted_used[d->second] = true;
  }
  for (std::size_t i = 0; i < c.added.size(); ++i) {
    if (added_used[i]) continue;
    out.push_back(make_event(c, c.added[i].path, "created", std::nullopt,
                             readiness_from_path(c.added[i].path), name, path));
  }
  for (std::size_t i = 0; i < c.deleted.size(); ++i) {
    if (deleted_used[i]) continue;
    out.push_back(make_event(c, c.deleted[i].path, "deleted",
                             readiness_from_path(c.deleted[i].path), std::nullopt, name, path));
  }
}

}  // namespace

// Paths are relative to the repository root: ".in/later/x.md" gives "later", while ".in/x.md",
// ".in/later" (two parts) and "docs/.in/later/x.md" give "unrefined".
std::string readiness_from_path(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  std::vector<std::string> parts = split(p, '/');
  if (parts.size() >= 3 && parts[0] == ".in" &&
      std::find(kStateFolders.begin(), kStateFolders.end(), parts[1]) != kStateFolders.end()) {
    return parts[1];
  }
  return "unrefined";
}

std::string task_name_from_path(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  std::string name = std::filesystem::path(p).filename().string();
  // dot > 0 keeps a name that starts with a dot whole, and only the last extension goes: "a.b.md"
  // becomes "a.b".
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  std::replace(name.begin(), name.end(), '-', ' ');
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

std::string unquote_git_path(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
  std::string out;
  text = text.substr(1, text.size() - 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    char n = text[++i];
    switch (n) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      default:
        // Exactly three octal digits make one byte: \101 is 1*64+0*8+1 = 65, 'A'. Bytes are
        // appended one by one, so a multi-byte character rebuilds from its escapes.
        if (n >= '0' && n <= '7' && i + 2 < text.size() && text[i + 1] >= '0' &&
            text[i + 1] <= '7' && text[i + 2] >= '0' && text[i + 2] <= '7') {
          out += static_cast<char>(((n - '0') << 6) | ((text[i + 1] - '0') << 3) |
                                   (text[i + 2] - '0'));
          i += 2;
        } else {
          out += n;  // \" and \\ and anything unknown
        }
    }
  }
  return out;
}

ojson parse_git_log(std::string_view output, const std::string& project_name,
                    const std::string& project_path) {
  ojson events = ojson::array();
  std::optional<Commit> commit;
  // Lines are trimmed and blank ones skipped; a COMMIT| line closes the previous commit, and file
  // lines before the first commit are ignored.
  for (const std::string& raw : split(output, '\n')) {
    std::string line = trim(raw);
    if (line.empty()) continue;
    if (line.starts_with("COMMIT|")) {
      if (commit) end_commit(*commit, project_name, project_path, events);
      std::vector<std::string> parts = split(line, '|', 4);
      commit = Commit{};
      if (parts.size() > 1) commit->hash = parts[1];
      if (parts.size() > 2) commit->date = parts[2];
      if (parts.size() > 3) commit->subject = parts[3];
      continue;
    }
    // line[0] exists because empty lines were skipped. M and C pass this check but match no branch
    // below, so they give no event.
    if (!commit || std::string_view("ADRMC").find(line[0]) == std::string_view::npos) continue;
    std::vector<std::string> parts = split(line, '\t');
    if (line[0] == 'R' && parts.size() == 3) {
      commit->renames.push_back({unquote_git_path(parts[2]), unquote_git_path(parts[1])});
    } else if (parts.size() == 2 && parts[0] == "A") {
      commit->added.push_back({unquote_git_path(parts[1]), {}});
    } else if (parts.size() == 2 && parts[0] == "D") {
      commit->deleted.push_back({unquote_git_path(parts[1]), {}});
    }
  }
  if (commit) end_commit(*commit, project_name, project_path, events);
  return events;
}

ojson collect_timeline(const Registry& registry, const std::string& before, std::size_t limit,
                       std::chrono::milliseconds git_limit) {
  ojson all = ojson::array();
  for (const auto& [key, record] : registry.items()) {
    if (!json_bool(record, "git_repo", false) || !json_bool(record, "has_in_dir", false)) {
      continue;
    }
    const std::string path = json_string(record, "path", key);
    ProcessOptions o;
    o.argv = {"git", "-C", path, "log", "--all", "--format=COMMIT|%H|%aI|%s"};
    if (!before.empty()) o.argv.push_back("--before=" + before);
    for (const char* a : {"--name-status", "-M", "--", ".in/**"}) o.argv.push_back(a);
    o.cwd = path;
    o.timeout = git_limit;
    o.env = {{"GIT_TERMINAL_PROMPT", "0"}};
    ProcessResult r = run_process(o);
    // A timeout or a failed start is logged and skips that repository; a nonzero exit skips it
    // silently.
    if (r.timed_out) {
      log_warning("Git log timed out for " + path);
      continue;
    }
    if (!r.started) {
      log_error("Error getting timeline for " + path + ": " + r.error);
      continue;
    }
    if (r.exit_code != 0) continue;
    std::string name = std::filesystem::path(path).lexically_normal().filename().string();
    // A path ending in a separator has an empty file name, so the parent's name is used:
    // "/w/proj/" gives "proj".
    if (name.empty()) name = std::filesystem::path(path).parent_path().filename().string();
    for (ojson& e : parse_git_log(r.out, name, path)) all.push_back(std::move(e));
  }
  // Timestamps are compared as text, newest first; the stable sort keeps equal stamps in their
  // collected order.
  std::stable_sort(all.begin(), all.end(), [](const ojson& a, const ojson& b) {
    return a["timestamp"].get<std::string>() > b["timestamp"].get<std::string>();
  });
  ojson result = ojson::object();
  const bool has_more = all.size() > limit;
  // With limit 50 and 51 events, the last is cut and has_more is true; limit 0 yields no events,
  // with has_more set whenever any exist.
  if (has_more) all.erase(all.begin() + static_cast<std::ptrdiff_t>(limit), all.end());
  result["events"] = std::move(all);
  result["has_more"] = has_more;
  return result;
}

std::optional<ojson> TimelineCache::get(const std::string& before, std::size_t limit,
                                        Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find({before, limit});
  // An entry exactly kFreshFor old already counts as stale.
  if (it == entries_.end() || now - it->second.second >= kFreshFor) return std::nullopt;
  return it->second.first;
}

void TimelineCache::put(const std::string& before, std::size_t limit, ojson result,
                        Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Stale entries go first, so eviction happens only when 32 fresh entries remain and the key is
  // new; the map never exceeds kMaxEntries.
  std::erase_if(entries_, [&](const auto& e) { return now - e.second.second >= kFreshFor; });
  if (entries_.size() >= kMaxEntries && !entries_.contains({before, limit})) {
    auto oldest = std::min_element(
        entries_.begin(), entries_.end(),
        [](const auto& a, const auto& b) { return a.second.second < b.second.second; });
    entries_.erase(oldest);
  }
  entries_[{before, limit}] = {std::move(result), now};
}

std::size_t TimelineCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace ostrel
