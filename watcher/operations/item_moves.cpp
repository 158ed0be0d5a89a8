// move_task_item, move_inbox_item and the project-root walk.
#include <algorithm>
#include <array>

#include "core/beneath.h"
#include "core/file_io.h"
#include "core/inbox_layout.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/task_text.h"
#include "platform/opener.h"
#include "watcher/operations/item_operations.h"

namespace ostrel {

namespace {

// The target names the board sends: readiness and roadmap columns, legacy names, feedback.
constexpr std::array<std::string_view, 11> kTargets = {
    "unrefined", "auto-refined", "refined", "built", "checked",  "validate",
    "closed",    "later",        "now",     "next",  "ux-issues"};
// Targets that are also readiness values. A move to one of these sets the task's readiness when
// the request named none.
constexpr std::array<std::string_view, 5> kReadinessTargets = {"unrefined", "auto-refined",
                                                               "refined", "built", "closed"};
// Folder names that mark a state folder when they sit directly in `.in`; find_project_root uses
// them. Roadmap names appear here too.
constexpr std::array<std::string_view, 9> kStateFolders = {
    "auto-refined", "refined", "later", "validate", "checked", "built", "closed", "now", "next"};

// Compares the path's string form against the list. Plain strings such as `target` convert to
// fs::path implicitly.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, const fs::path& name) {
  return std::find(names.begin(), names.end(), name.string()) != names.end();
}

// Lowercases byte by byte and keeps the value only if `valid` accepts it: "LATER" becomes "later",
// while "/tmp" or "../x" give nullopt.
std::optional<std::string> lower_if(const std::optional<std::string>& value,
                                    bool (*valid)(std::string_view)) {
  if (!value) return std::nullopt;
  std::string v = *value;
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
  if (!valid(v)) return std::nullopt;
  return v;
}

// These failure fields are merged by handle_move_task_item into a reply that already holds `type`
// and `timestamp`.
ojson move_failure(const std::string& task_name, const std::string& message) {
  ojson out = ojson::object();
  out["success"] = false;
  out["task_name"] = task_name;
  out["message"] = message;
  return out;
}

// The roadmap a task has now: from its file (a task folder's README.md), else from where it lies.
std::string current_roadmap(const fs::path& task) {
  std::error_code ec;
  if (fs::is_directory(task, ec)) {
    // A folder task takes its roadmap from its README.md first, and from the folder's position
    // only when README.md names none.
    auto meta = parse_task_metadata(task / "README.md");
    if (meta.roadmap) return *meta.roadmap;
    return infer_metadata_from_folder(task).roadmap;
  }
  return resolve_task_metadata(task).roadmap;
}

// The task file's metadata lines set, read and replaced below the project folder.
void write_metadata(const BeneathRoot& project, const fs::path& relative,
                    const std::optional<std::string>& readiness,
                    const std::optional<std::string>& roadmap) {
  TextRead read = project.read_text(relative);
  // An unreadable file leaves the metadata as it is, and the move still goes ahead.
  if (!read.ok()) return;
  std::string text = apply_task_metadata_text(read.content, readiness, roadmap);
  // The file is rewritten only when the text actually changes.
  if (text != read.content) project.write_atomic(relative, text);
}

}  // namespace

// Walks up from the task's parent folder and stops when the path has no relative part left. Each
// folder is tested in order: own markers, state folder in `.in`, `.in` itself, `_docs/feedback`,
// then a folder inside a roadmap folder. For repo/.in/next/refined/deep.md: at dir "refined", the
// parent is "next", not ".in", so the first rules miss; up is "next" and its parent is ".in", so
// repo is returned.
std::optional<fs::path> find_project_root(const fs::path& task) {
  std::error_code ec;
  for (fs::path dir = task.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
    fs::path parent = dir.parent_path();
    if (fs::is_directory(dir / ".in", ec) || fs::is_regular_file(dir / "CLAUDE.md", ec)) return dir;
    if (one_of(kStateFolders, dir.filename()) && parent.filename() == ".in") {
      return parent.parent_path();
    }
    if (dir.filename() == ".in") return parent;
    if (dir.filename() == "feedback" && parent.filename() == "_docs") return parent.parent_path();
    std::string up = parent.filename().string();
    if ((up == "now" || up == "next" || up == "later") &&
        parent.parent_path().filename() == ".in") {
      return parent.parent_path().parent_path();
    }
  }
  return std::nullopt;
}

// Validates the target, finds and checks the project root, opens it as a BeneathRoot, and updates
// a markdown file's metadata. It then works out the destination folder, creates it, and moves the
// task there with a timestamp suffix on a clash.
ojson move_task_item(const fs::path& task, const std::string& target_name,
                     const std::optional<std::string>& readiness_in,
                     const std::optional<std::string>& roadmap_in, const std::string& organisation,
                     const std::function<bool(const fs::path&)>& allowed_project) {
  std::string task_name = task.filename().string();
  if (!entry_exists(task)) return move_failure(task_name, "Task file not found");
  // "validate" and "checked" are aliases of "built". The reply and message then report "built".
  std::string target =
      target_name == "validate" || target_name == "checked" ? "built" : target_name;
  // An unknown target is refused before any path is built, so "../../outside" or "" never becomes
  // a folder.
  if (!one_of(kTargets, target)) return move_failure(task_name, "Unknown target: " + target_name);

  auto found_root = find_project_root(task);
  if (!found_root) return move_failure(task_name, "Could not determine project root");
  if (allowed_project && !allowed_project(*found_root)) {
    return move_failure(task_name, "Not a known project: " + found_root->string());
  }
  // Everything below is done below the project folder, opened once, following no link.
  std::string error;
  // Returns the opened project and the task's path relative to it. Every later read, write and
  // move goes through this pair.
  auto beneath = BeneathRoot::open_for(canonical_form(*found_root), canonical_form(task), &error);
  if (!beneath) return move_failure(task_name, error);
  const auto& [project, relative] = *beneath;
  const fs::path& root = project.path();

  // Values outside their valid sets are ignored, never used to build a folder.
  auto readiness = lower_if(readiness_in, is_valid_readiness);
  auto roadmap = lower_if(roadmap_in, is_valid_roadmap);

  std::error_code ec;
  bool is_file = !fs::is_directory(task, ec);
  // Metadata is rewritten only for `.md` files with a name before the extension, never for folders
  // or ux-issues moves. It happens before the move, so it persists even when the move is refused
  // as already in place.
  if (task_name.size() > 3 && task_name.ends_with(".md") && is_file && target != "ux-issues") {
    // Target "built" with no readiness given writes readiness "built". Target "later" is not a
    // readiness, so readiness stays unset.
    if (!readiness && one_of(kReadinessTargets, target)) readiness = target;
    write_metadata(project, relative, readiness, roadmap);
  }

  fs::path folder;
  if (target == "ux-issues") {
    folder = root / "_docs" / "feedback";
  } else {
    // Readiness falls back to the target, e.g. "later". Roadmap falls back to the task's current
    // one. target_folder_for_task maps both onto the layout given by `organisation`.
    std::string effective_readiness = readiness ? *readiness : target;
    std::string effective_roadmap = roadmap ? *roadmap : current_roadmap(task);
    folder = target_folder_for_task(root / ".in", effective_readiness, effective_roadmap,
                                    organisation);
  }
  // The destination is made relative because BeneathRoot operations take paths below the project.
  fs::path folder_relative = folder.lexically_relative(root);
  if (auto err = project.make_dirs(folder_relative))
    return move_failure(task_name, "Could not create target directory: " + *err);

  // This check comes after make_dirs, so the target folder may have been created even when this
  // refusal is returned.
  if (folder_relative / task_name == relative) {
    return move_failure(task_name, "Task is already in the target directory");
  }
  // On a clash, the timestamp style yields a name that, in the tests, starts with "t-", ends in
  // ".md" and is 20 characters long.
  auto placed = project.move_into_free_name(relative, project, folder_relative, task_name,
                                            ClashStyle::timestamp);
  if (!placed.ok) {
    log_error("Error moving task item: " + placed.error);
    return move_failure(task_name, placed.error);
  }
  log_info("Moved task '" + task_name + "' to " + folder.string());
  ojson out = ojson::object();
  out["success"] = true;
  out["task_name"] = task_name;
  out["new_path"] = placed.path.string();
  out["target_subdirectory"] = target;
  out["message"] = "Moved " + task_name + " to " + target;
  return out;
}

// Accepts only items the path policy places in a repository inbox or feedback folder. Anything
// else, including links and the config file, gets a failure named after the path's last part.
HandlerResult handle_move_task_item(const ojson& request, RequestContext& ctx) {
  std::string task_path = json_string(request, "task_path");
  std::string target = json_string(request, "target_subdirectory");
  std::optional<std::string> readiness, roadmap;
  if (request.contains("readiness") && request["readiness"].is_string()) {
    readiness = request["readiness"].get<std::string>();
  }
  if (request.contains("roadmap") && request["roadmap"].is_string()) {
    roadmap = request["roadmap"].get<std::string>();
  }
  const PathPolicy& policy = ctx.paths();
  auto item = policy.item(task_path);
  ojson fields;
  if (!item || (item->place != ItemPlace::repository_inbox &&
                item->place != ItemPlace::repository_feedback)) {
    fields = move_failure(fs::path(task_path).filename().string(),
                          "Task is not in a project inbox: " + task_path);
  } else {
    fields = move_task_item(
        item->path, target, readiness, roadmap, ctx.settings().inbox.organisation,
        [&](const fs::path& root) { return policy.is_project(canonical_form(root)); });
  }
  ojson reply = make_reply("move_task_item_result");
  // Success is read from the fields before they are merged into the reply; a scan is requested
  // only on success.
  bool ok = fields.value("success", false);
  reply.update(fields);
  auto result = HandlerResult::of(std::move(reply));
  if (ok) result.then(FollowUp::scan());
  return result;
}

// An iteration error ends the listing silently. ".code-workspace" is 15 characters, so the size
// test requires at least one character before it. The smallest name wins: "a.code-workspace"
// before "b.code-workspace". Returns JSON null when there is none.
ojson find_workspace_file(const fs::path& project) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(project, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() > 15 && name.ends_with(".code-workspace") && it->is_regular_file(ec)) {
      names.push_back(name);
    }
  }
  if (names.empty()) return nullptr;
  return *std::min_element(names.begin(), names.end());
}

namespace {

ojson inbox_move_failure(const std::string& item_name, const std::string& target_name,
                         const std::string& message) {
  ojson out = ojson::object();
  out["success"] = false;
  out["item_name"] = item_name;
  out["target_name"] = target_name;
  out["message"] = message;
  return out;
}

}  // namespace

ojson move_inbox_item(const fs::path& item_path, const fs::path& source_folder,
                      const fs::path& project, Opener* opener) {
  std::string item_name = item_path.filename().string();
  std::error_code ec;
  // The path is made absolute and resolved; failure gives "Invalid source path".
  fs::path item = fs::weakly_canonical(fs::absolute(item_path, ec), ec);
  if (ec) return inbox_move_failure(item_name, "", "Invalid source path");
  fs::path inbox = canonical_form(source_folder);
  // strictly_within refuses the inbox folder itself as well as anything outside it.
  if (!strictly_within(item, inbox)) {
    return inbox_move_failure(item_name, "", "Source is not within the primary inbox");
  }
  // The name is taken again from the resolved path, so it reflects what is actually moved.
  item_name = item.filename().string();
  if (!entry_exists(item)) return inbox_move_failure(item_name, "", "Source file not found");

  std::string target_name = project.filename().string();
  fs::path in_dir = project / ".in";
  // Taken from the inbox and put into the project through folders opened once, following no link.
  std::string error;
  auto source = BeneathRoot::open_for(inbox, item, &error);
  // The project is opened only when the source opened. `error` holds the message of whichever open
  // failed.
  auto target = source ? BeneathRoot::open(canonical_form(project), &error) : std::nullopt;
  if (!target) return inbox_move_failure(item_name, target_name, error);
  if (auto err = target->make_dirs(".in")) {
    return inbox_move_failure(item_name, target_name, "Could not create .in/ directory: " + *err);
  }
  // A clash in `.in` gets a timestamp suffix; an existing file of the same name is left untouched.
  auto placed = source->first.move_into_free_name(source->second, *target, ".in", item_name,
                                                  ClashStyle::timestamp);
  if (!placed.ok) {
    log_error("Error moving inbox item: " + placed.error);
    return inbox_move_failure(item_name, target_name, placed.error);
  }
  log_info("Moved inbox item '" + item_name + "' to " + in_dir.string());
  // A failure to open is only logged. The move has already happened and the reply still reports
  // success.
  if (opener) {
    if (auto err = opener->open(in_dir.string()))
      log_error("Could not open " + in_dir.string() + ": " + *err);
  }
  ojson out = ojson::object();
  out["success"] = true;
  out["item_name"] = item_name;
  out["target_name"] = target_name;
  out["target_path"] = project.string();
  out["workspace_file"] = find_workspace_file(project);
  out["message"] = "Moved " + item_name + " to " + target_name + "/.in/";
  return out;
}

// Checks the raw path, picks the source folder (primary inbox or an enabled folder connector's
// root), checks the target project, then moves the item and asks for a scan on success.
HandlerResult handle_move_inbox_item(const ojson& request, RequestContext& ctx) {
  std::string item_path = json_string(request, "item_path");
  std::string target_path = json_string(request, "target_project_path");
  const PathPolicy& policy = ctx.paths();
  const std::string item_name = fs::path(item_path).filename().string();
  ojson reply = make_reply("move_inbox_item_result");
  // Empty paths and paths containing NUL are refused before any filesystem call.
  if (item_path.empty() || item_path.find('\0') != std::string::npos) {
    return failure(std::move(reply), inbox_move_failure(item_name, "", "Invalid source path"));
  }
  fs::path item = canonical_form(item_path);
  // Desktop and other folder-connector entries are filed into projects the same way.
  fs::path source_folder;
  if (policy.in_primary_inbox(item)) {
    source_folder = ctx.settings().primary_inbox();
  } else if (auto entry = policy.item_at(item);
             entry && entry->place == ItemPlace::folder_connector) {
    source_folder = entry->root;
  }
  // An item that is in neither source, or that touches a protected path, gets the same refusal
  // text.
  if (source_folder.empty() || policy.touches_protected(item)) {
    return failure(std::move(reply),
                   inbox_move_failure(item_name, "", "Source is not within the primary inbox"));
  }
  auto project = policy.project(target_path);
  if (!project) {
    return failure(std::move(reply),
                   inbox_move_failure(item_name, fs::path(target_path).filename().string(),
                                      "Not a known project: " + target_path));
  }

  const WatcherSettings& settings = ctx.settings();
  // The opener is handed on only when open_folder_on_move is set.
  Opener* opener = settings.open_folder_on_move ? ctx.platform.opener.get() : nullptr;
  ojson fields = move_inbox_item(item, source_folder, *project, opener);
  bool ok = fields.value("success", false);
  if (ok) {
    // On success, target_path is replaced by the path exactly as the client sent it, e.g. with a
    // trailing slash.
    fields["target_path"] = target_path;
  }
  reply.update(fields);
  auto result = HandlerResult::of(std::move(reply));
  if (ok) result.then(FollowUp::scan());
  return result;
}

}  // namespace ostrel
