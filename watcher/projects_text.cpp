/*
 * Builds the registry file and the client view from cached per-repository text pieces. refresh
 * compares the incoming registry pointer with the one the pieces came from. For a new registry,
 * rebuild keeps each piece whose record is the same object or prints the same, and serialises only
 * the rest. grouped orders the pieces into project groups sorted case-insensitively, and
 * file_text_locked and client_view join group headers with the stored piece text. Public calls
 * take the mutex before refresh; save writes the file outside the lock and records the file's
 * version for unchanged_since_save.
 */
#include "watcher/projects_text.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <system_error>
#include <vector>

#include "core/file_io.h"
#include "core/log.h"
#include "core/time_text.h"
#include "watcher/json_text.h"
#include "watcher/task_history.h"

namespace ostrel {

namespace fs = std::filesystem;

// The group fields come from the raw record's underscore project fields with defaults, pending
// feeds the group total, and sort_name is the lowercased repo_name of the public copy.
struct ProjectsText::Piece {
  RecordPtr record;
  std::string group_id, group_name, group_path;
  long long pending = 0;
  std::string sort_name;
  std::string file_text;  // at its indentation in the file
  std::string lean_text;  // compact, without task_history
  // The record holds a task_history of its own, which the history replaces in place.
  bool own_history = false;
};

// `first` supplies the group's header fields. `repos` points at registry keys and at pieces owned
// by pieces_, so a Group is valid only until the next rebuild.
struct ProjectsText::Group {
  const Piece* first = nullptr;
  std::string sort_name;
  long long total = 0;
  std::vector<std::pair<const std::string*, Piece*>> repos;  // key, piece
};

namespace {

// Repositories sit at depth four of the registry file: document, projects, group, repos.
constexpr std::string_view kRepoIndent = "        ";

// Adds the repository indentation after every newline so a multi-line dump nests at depth four;
// the caller indents the first line. E.g. "{\n  \"a\": 1\n}" becomes "{\n          \"a\": 1\n
// }".
std::string indented(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    out += c;
    if (c == '\n') out += kRepoIndent;
  }
  return out;
}

}  // namespace

ProjectsText::ProjectsText() = default;
ProjectsText::~ProjectsText() = default;

void ProjectsText::refresh(const RegistryPtr& registry) {
  // Pointer identity: the same RegistryPtr means the pieces and the cached views still hold.
  if (registry == registry_) return;
  try {
    rebuild(registry);
  } catch (...) {
    // Half moved: start again from nothing next time.
    pieces_.clear();
    // With registry_ reset, the next call cannot take the early return even for the same pointer,
    // so everything is rebuilt.
    registry_.reset();
    with_history_ = {};
    without_history_ = {};
    throw;
  }
}

void ProjectsText::rebuild(const RegistryPtr& registry) {
  std::unordered_map<std::string, std::unique_ptr<Piece>> next;
  if (registry) {
    next.reserve(registry->size());
    for (const Registry::Entry& entry : registry->entries()) {
      const RepoRecord& record = *entry.record;
      // Records for which empty() holds get no piece and so appear in neither text.
      if (record.empty()) continue;
      // A record a scan kept is the same object; one read again may still print the same.
      auto kept = pieces_.find(entry.key);
      if (kept != pieces_.end() &&
          (kept->second->record == entry.record || kept->second->record->same_as(record))) {
        // The kept piece now points at the new record, so later comparisons and own_history copies
        // read the current object.
        kept->second->record = entry.record;
        next.emplace(entry.key, std::move(kept->second));
        continue;
      }
      auto piece = std::make_unique<Piece>();
      piece->record = entry.record;
      piece->group_id = group_text_field(record, "_project_id", "unknown");
      piece->group_name = group_text_field(record, "_project_name", "Unknown");
      piece->group_path = group_text_field(record, "_project_path", "");
      piece->pending = json_int(record, "pending_task_count", 0);
      // The group fields are read from the raw record, but the printed text and sort name come
      // from the public copy.
      ojson copy = public_record(record);
      piece->sort_name = ascii_lower(group_text_field(copy, "repo_name", ""));
      // Such a record must be rebuilt in client_view with the history replacing its field in
      // place, since appending would duplicate the key.
      piece->own_history = copy.contains("task_history");
      piece->file_text = indented(dump_file_json(copy));
      // lean_text ends in '}', which client_view relies on when it splices task_history in before
      // it.
      piece->lean_text = dump_message(copy);
      // Kept as long as the record: without the slack their growth left (a third, on average).
      piece->file_text.shrink_to_fit();
      piece->lean_text.shrink_to_fit();
      next.emplace(entry.key, std::move(piece));
    }
  }
  // Pieces for keys the new registry lacks are dropped here.
  pieces_ = std::move(next);
  registry_ = registry;
  // Cached views rest on the old pieces, so they are discarded.
  with_history_ = {};
  without_history_ = {};
}

// The groups of group_projects, in its order, each with its repositories in order.
std::vector<ProjectsText::Group> ProjectsText::grouped() const {
  std::vector<Group> groups;
  if (!registry_) return groups;
  // Keys are views of piece->group_id, valid while the pieces live. Each maps to the group's
  // position in order of first appearance.
  std::map<std::string_view, std::size_t> index;
  for (const Registry::Entry& entry : registry_->entries()) {
    auto found_piece = pieces_.find(entry.key);
    if (found_piece == pieces_.end()) continue;  // not an object
    Piece* piece = found_piece->second.get();
    auto found = index.find(piece->group_id);
    if (found == index.end()) {
      Group group;
      group.first = piece;
      group.sort_name = ascii_lower(piece->group_name);
      groups.push_back(std::move(group));
      found = index.emplace(piece->group_id, groups.size() - 1).first;
    }
    Group& group = groups[found->second];
    group.total += piece->pending;
    group.repos.emplace_back(&entry.key, piece);
  }
  // The stable sort keeps registry order among equal lowercase names. For example, groups "Acme"
  // (id acme) and "acme" (id acme2) stay in the order their first repositories appear.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const Group& a, const Group& b) { return a.sort_name < b.sort_name; });
  for (Group& group : groups) {
    // Repositories are ordered the same way: by lowercased name, with ties in registry order.
    std::stable_sort(group.repos.begin(), group.repos.end(), [](const auto& a, const auto& b) {
      return a.second->sort_name < b.second->sort_name;
    });
  }
  return groups;
}

std::string ProjectsText::file_text(const RegistryPtr& registry, std::string_view last_updated) {
  std::lock_guard<std::mutex> lock(mutex_);
  refresh(registry);
  return file_text_locked(last_updated, nullptr);
}

std::string ProjectsText::file_text_locked(std::string_view last_updated,
                                           std::size_t* group_count) const {
  ojson head = ojson::object();
  head["version"] = 2;
  head["last_updated"] = std::string(last_updated);
  std::string out;
  out.reserve(file_size_ + 4096);
  out += dump_file_json(head);
  // The head is dumped as a closed object; cutting its final two bytes reopens it so "projects"
  // follows as its last key.
  out.resize(out.size() - 2);  // "\n}"
  out += ",\n  \"projects\": ";
  const std::vector<Group> groups = grouped();
  if (group_count) *group_count = groups.size();
  if (groups.empty()) {
    // An empty group list prints as "[]", as a dumped empty array does.
    out += "[]\n}";
    return out;
  }
  out += "[\n";
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const Group& group = groups[g];
    const Piece& first = *group.first;
    if (g > 0) out += ",\n";
    out += "    {\n      \"project_id\": " + json_text_of(first.group_id);
    out += ",\n      \"project_name\": " + json_text_of(first.group_name);
    out += ",\n      \"project_path\": " + json_text_of(first.group_path);
    out += ",\n      \"total_pending_tasks\": " + std::to_string(group.total);
    out += ",\n      \"repo_count\": " + std::to_string(group.repos.size());
    out += ",\n      \"repos\": [\n";
    for (std::size_t r = 0; r < group.repos.size(); ++r) {
      if (r > 0) out += ",\n";
      out += kRepoIndent;
      // The piece's first line has no indentation of its own; kRepoIndent supplies it here, and
      // indented() supplied the rest.
      out += group.repos[r].second->file_text;
    }
    out += "\n      ]\n    }";
  }
  out += "\n  ]\n}";
  // Updated under the caller's lock; the next call reserves from it.
  file_size_ = out.size();
  return out;
}

std::shared_ptr<const std::string> ProjectsText::client_view(const RegistryPtr& registry,
                                                             const TaskHistory* history) {
  std::lock_guard<std::mutex> lock(mutex_);
  refresh(registry);
  // Read before the history: a pass recorded meanwhile only makes the next view print it again.
  const std::uint64_t version = history ? history->version() : 0;
  // Two caches, one with and one without history. A view with history is also bound to which
  // TaskHistory it used and that history's version.
  View& view = history ? with_history_ : without_history_;
  // A hit returns the same shared string without copying or rebuilding.
  if (view.text && view.registry == registry && view.history == history &&
      view.history_version == version)
    return view.text;

  std::string out;
  out.reserve(view.text ? view.text->size() + 4096 : 4096);
  out += '[';
  const std::vector<Group> groups = grouped();
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const Group& group = groups[g];
    const Piece& first = *group.first;
    if (g > 0) out += ", ";
    out += "{\"project_id\": " + json_text_of(first.group_id);
    out += ", \"project_name\": " + json_text_of(first.group_name);
    out += ", \"project_path\": " + json_text_of(first.group_path);
    out += ", \"total_pending_tasks\": " + std::to_string(group.total);
    out += ", \"repo_count\": " + std::to_string(group.repos.size());
    out += ", \"repos\": [";
    for (std::size_t r = 0; r < group.repos.size(); ++r) {
      const std::string& key = *group.repos[r].first;
      Piece& piece = *group.repos[r].second;
      if (r > 0) out += ", ";
      if (!history) {
        out += piece.lean_text;
      } else if (piece.own_history) {
        ojson copy = public_record(*piece.record);
        if (auto recent = history->recent(key)) copy["task_history"] = std::move(*recent);
        out += dump_message(copy);
      } else {
        // Remembered so the splice below can be undone.
        const std::size_t mark = out.size();
        // Everything but the closing '}', so task_history becomes the last key before the brace is
        // written again.
        out.append(piece.lean_text, 0, piece.lean_text.size() - 1);  // up to its '}'
        out += ", \"task_history\": ";
        if (history->append_recent_text(out, key)) {
          out += '}';
        } else {
          // When append_recent_text returns false, the partial splice is cut back and the plain
          // piece is written instead.
          out.resize(mark);
          out += piece.lean_text;
        }
      }
    }
    // Every group in the view closes with an empty questions array.
    out += "], \"questions\": []}";
  }
  out += ']';
  view = {registry, history, version, std::make_shared<const std::string>(std::move(out))};
  return view.text;
}

std::optional<std::string> ProjectsText::save(const RegistryPtr& registry, const fs::path& file) {
  std::error_code ec;
  // A failure to create the parent folder is the only case that returns an error text.
  fs::create_directories(file.parent_path(), ec);
  if (ec) return "cannot create " + file.parent_path().string() + ": " + ec.message();
  std::size_t group_count = 0;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    refresh(registry);
    // The text is built under the lock; the disk write happens after it is released.
    text = file_text_locked(utc_now_text(), &group_count);
  }
  // A failed write is logged and forgets the written version, so unchanged_since_save then returns
  // false; save itself still returns no value.
  if (auto err = write_file_atomic(file, text)) {
    log_error("Error saving projects: " + *err);
    std::lock_guard<std::mutex> lock(mutex_);
    written_version_ = {};
    return std::nullopt;
  }
  {
    // The version is read before the lock is taken, so only the two assignments run under it.
    const FileVersion version = file_version(file);
    std::lock_guard<std::mutex> lock(mutex_);
    written_file_ = file;
    written_version_ = version;
  }
  log_info("Saved " + std::to_string(registry ? registry->size() : 0) + " repos in " +
           std::to_string(group_count) + " projects to " + file.string());
  return std::nullopt;
}

bool ProjectsText::unchanged_since_save(const fs::path& file) const {
  const FileVersion now = file_version(file);
  std::lock_guard<std::mutex> lock(mutex_);
  // True only when the file exists, is the one last saved, and still has the version that save
  // left.
  return now.exists && file == written_file_ && now == written_version_;
}

}  // namespace ostrel
