/*
 * Handles three requests that put folders on the project list: adding one folder, scanning a
 * folder or the whole home folder for repositories, and importing chosen scan results. Adding goes
 * through add_project. It checks the path, takes the folder off the hidden list if it is there,
 * and otherwise records it in extra_project_paths within a single update_config call. When
 * allowed, it first gives a non-repository folder starter files. Scans return candidates minus
 * registered, hidden and repeated folders. The machine scan is breadth-first, with folder, time
 * and depth limits and progress broadcasts. A handler that changes the list asks for a follow-up
 * scan.
 */
#include "watcher/projects/project_import_messages.h"

#include <sys/vfs.h>

#include <deque>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/slug.h"
#include "watcher/project_detector/repository.h"
#include "watcher/request_context.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// Network file systems: walking them can hang on a dead server.
bool on_network_file_system(const fs::path& folder) {
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) != 0) return true;  // unreadable: do not enter
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x01021997UL:  // 9P
    case 0x5346414FUL:  // AFS
    case 0x73757245UL:  // Coda
    case 0x65735546UL:  // FUSE (sshfs and the like)
      return true;
    default:
      return false;
  }
}

// Expands only "~" and "~/…", so "~/code/app" becomes the home folder plus code/app. Any other
// text, "~user" included, is returned as is and then fails the absolute-path test.
fs::path expand_home(const std::string& text) {
  if (text == "~") return home_dir();
  if (text.rfind("~/", 0) == 0) return home_dir() / text.substr(2);
  return text;
}

// Keys go through project_list_key, so they compare equal with keys made from request paths and
// config entries. No registry gives an empty set.
std::set<std::string> registered_keys(ServiceAccess& service) {
  std::set<std::string> keys;
  if (RegistryPtr registry = service.projects()) {
    for (const auto& [path, record] : registry->items()) keys.insert(project_list_key(path));
  }
  return keys;
}

// An absent or non-array value gives an empty array, so callers can iterate without checks.
ojson ignored_list(const ojson& config) {
  auto it = config.find("ignored_projects");
  return it != config.end() && it->is_array() ? *it : ojson::array();
}

// A tab-indented JSON workspace whose single folder is ".", the project folder itself.
const char* const kWorkspaceFile =
    "{\n\t\"folders\": [\n\t\t{\n\t\t\t\"path\": \".\"\n\t\t}\n\t],\n\t\"settings\": {}\n}\n";

// The files a new project gets; an existing file is never replaced.
std::optional<std::string> scaffold(const fs::path& folder, const std::string& name) {
  // create_directory reports no error when .in already exists as a folder, so a partly set-up
  // folder can be scaffolded again.
  std::error_code ec;
  fs::create_directory(folder / ".in", ec);
  if (ec) return ec.message() + ": " + (folder / ".in").string();
  // The slug names the workspace file. If slugify returns nothing, the file is named
  // project.code-workspace.
  std::string slug = slugify(name);
  if (slug.empty()) slug = "project";
  const std::pair<std::string, std::string> files[] = {
      {"README.md", "# " + name + "\n\n*Describe this project here.*\n"},
      {"CLAUDE.md", "# CLAUDE.md\n\nThis file provides guidance to Claude Code when working with "
                    "code in this repository.\n\n## Project Purpose\n\n**" +
                        name + "** \xE2\x80\x94 *describe this project's purpose here*\n"},
      {slug + ".code-workspace", kWorkspaceFile},
      {".gitignore", "_vibing/\n.DS_Store\n"},
  };
  // Each file is created only if absent; any status other than failed, such as an existing file,
  // moves on. The first failure stops the loop and leaves the files already made in place.
  for (const auto& [file, content] : files) {
    CreateOutcome created = create_file_exclusive(folder / file, content);
    if (created.status == CreateStatus::failed) {
      return created.error.empty() ? "Could not create " + file : created.error;
    }
  }
  return std::nullopt;
}

// already_present means nothing changed, restored means the folder came off the hidden list, and
// scaffolded means starter files were written. ignored carries the hidden list for the reply.
struct AddOutcome {
  bool success = false;
  std::string name;
  std::string error;
  bool already_present = false;
  bool restored = false;
  bool scaffolded = false;
  ojson ignored = ojson::array();
};

// Puts one folder on the list: taken off the hidden list, or added to the extra paths.
// `may_scaffold` false refuses a folder that fails the repository test.
AddOutcome add_project(ServiceAccess& service, const std::string& text, bool may_scaffold) {
  AddOutcome out;
  // Filled first, so even early error replies carry the current hidden list.
  out.ignored = ignored_list(service.config());
  if (text.empty()) {
    out.error = "No folder path given";
    return out;
  }
  const fs::path folder = expand_home(text);
  if (!folder.is_absolute()) {
    out.error = "Not an absolute path: " + text;
    return out;
  }
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    out.error = "Folder does not exist: " + folder.string();
    return out;
  }
  const std::string key = project_list_key(folder);
  // Comparing canonical forms also rejects spellings like "/home/u/." or a symlink that resolves
  // to "/" or the home folder.
  const fs::path canonical = fs::weakly_canonical(folder, ec);
  if (canonical == fs::path("/") || canonical == fs::weakly_canonical(home_dir(), ec)) {
    out.error = "Choose a project folder, not " + canonical.string();
    return out;
  }
  out.name = fs::path(key).filename().string();

  bool hidden = false;
  // Entries are matched by normalised key; non-object entries are passed over.
  for (const ojson& entry : out.ignored) {
    if (entry.is_object() && project_list_key(json_string(entry, "path")) == key) hidden = true;
  }
  const bool registered = registered_keys(service).count(key) > 0;
  // A folder that is both registered and hidden falls through, so it gets unhidden.
  if (registered && !hidden) {
    out.success = true;
    out.already_present = true;
    return out;
  }
  // A hidden folder is restored without the repository test or scaffolding.
  if (!hidden && !is_repo_directory(folder)) {
    if (!may_scaffold) {
      out.error = "Not a project folder: " + folder.string();
      return out;
    }
    if (auto failed = scaffold(folder, out.name)) {
      out.error = *failed;
      return out;
    }
    out.scaffolded = true;
    log_info("Added project files to " + folder.string());
  }

  // Both edits happen in one update. Every hidden entry matching the key is dropped, and
  // out.ignored gets the new list for the reply. The early return, used when an extra path already
  // normalises to the key (after "~" expansion), still keeps the unhiding.
  const std::optional<std::string> error = service.update_config([&](ojson& config) {
    ojson kept = ojson::array();
    for (const ojson& entry : ignored_list(config)) {
      if (entry.is_object() && project_list_key(json_string(entry, "path")) == key) continue;
      kept.push_back(entry);
    }
    config["ignored_projects"] = kept;
    out.ignored = kept;
    auto extra = config.find("extra_project_paths");
    ojson paths = extra != config.end() && extra->is_array() ? *extra : ojson::array();
    for (const ojson& p : paths) {
      if (p.is_string() && project_list_key(expand_home(p.get<std::string>())) == key) return;
    }
    // A restored project found under a root needs no extra entry, but one does no harm.
    paths.push_back(key);
    config["extra_project_paths"] = paths;
  });
  out.restored = hidden;
  out.success = !error.has_value();
  if (error) out.error = *error;
  log_info("Added project " + key);
  return out;
}

// Keeps the scan's order and drops registered folders, hidden folders and repeats; two found paths
// with the same key give one candidate.
ojson candidates_of(ServiceAccess& service, const std::vector<fs::path>& found) {
  const std::set<std::string> known = registered_keys(service);
  const std::vector<std::string> hidden = ignored_project_keys(service.config());
  const std::set<std::string> skip(hidden.begin(), hidden.end());
  ojson list = ojson::array();
  std::set<std::string> listed;
  for (const fs::path& p : found) {
    const std::string key = project_list_key(p);
    if (known.count(key) || skip.count(key) || !listed.insert(key).second) continue;
    list.push_back({{"name", fs::path(key).filename().string()}, {"path", key}});
  }
  return list;
}

}  // namespace

HandlerResult handle_add_existing_project(const ojson& request, RequestContext& ctx) {
  AddOutcome out = add_project(ctx.service, json_string(request, "path"), /*may_scaffold=*/true);
  ojson reply = make_reply("add_existing_project_result");
  reply["success"] = out.success;
  if (!out.name.empty()) reply["name"] = out.name;
  reply["already_present"] = out.already_present;
  reply["restored"] = out.restored;
  reply["scaffolded"] = out.scaffolded;
  reply["ignored_projects"] = out.ignored;
  if (!out.error.empty()) reply["error"] = out.error;
  HandlerResult result = HandlerResult::of(std::move(reply));
  // A rescan is asked for only when the config changed.
  if (out.success && !out.already_present) result.then(FollowUp::scan());
  return result;
}

HandlerResult handle_scan_for_projects(const ojson& request, RequestContext& ctx) {
  ojson reply = make_reply("scan_for_projects_result");
  const bool machine = json_bool(request, "machine", false);
  std::vector<fs::path> found;
  if (machine) {
    reply["scope"] = "machine";
    reply["folder"] = home_dir().string();
    ServiceAccess& service = ctx.service;
    // The callback sends the running folder count to every client while the scan runs.
    MachineScanResult scanned = scan_machine_for_repos(
        home_dir(), MachineScanLimits{}, is_repo_directory, [&service](std::size_t folders) {
          service.broadcast_message(
              {{"type", "scan_for_projects_progress"}, {"folders", folders}});
        });
    reply["folders_scanned"] = scanned.folders;
    reply["cut_short"] = scanned.cut_short;
    found = std::move(scanned.repositories);
  } else {
    reply["scope"] = "folder";
    const std::string text = json_string(request, "path");
    const fs::path folder = expand_home(text);
    reply["folder"] = folder.string();
    std::error_code ec;
    // The error message shows the text as given, not the expanded path.
    if (text.empty() || !folder.is_absolute() || !fs::is_directory(folder, ec)) {
      reply["success"] = false;
      reply["candidates"] = ojson::array();
      reply["error"] = text.empty() ? "No folder path given" : "Folder does not exist: " + text;
      return HandlerResult::of(std::move(reply));
    }
    found = scan_directory_for_repos(folder, kDefaultDiscoveryDepth, is_repo_directory);
  }
  reply["success"] = true;
  reply["candidates"] = candidates_of(ctx.service, found);
  return HandlerResult::of(std::move(reply));
}

HandlerResult handle_import_projects(const ojson& request, RequestContext& ctx) {
  ojson reply = make_reply("import_projects_result");
  ojson added = ojson::array();
  ojson failed = ojson::array();
  auto it = request.find("paths");
  if (it == request.end() || !it->is_array()) {
    reply["success"] = false;
    reply["error"] = "No paths given";
    reply["added"] = added;
    reply["failed"] = failed;
    reply["ignored_projects"] = ignored_list(ctx.service.config());
    return HandlerResult::of(std::move(reply));
  }
  for (const ojson& p : *it) {
    // A non-string entry becomes "", which fails with "No folder path given".
    const std::string text = p.is_string() ? p.get<std::string>() : "";
    // Only folders that pass the repository test: a scan offered them as such.
    AddOutcome out = add_project(ctx.service, text, /*may_scaffold=*/false);
    if (out.success) {
      // The reported path is the normalised key; failures keep the raw text so the client can
      // match its request.
      added.push_back({{"name", out.name}, {"path", project_list_key(expand_home(text))}});
    } else {
      failed.push_back({{"path", text}, {"error", out.error}});
    }
  }
  reply["success"] = failed.empty();
  reply["added"] = added;
  reply["failed"] = failed;
  reply["ignored_projects"] = ignored_list(ctx.service.config());
  // For example, two failures give "2 could not be added". The hidden list is read after all
  // additions, so it reflects them.
  if (!failed.empty()) reply["error"] = std::to_string(failed.size()) + " could not be added";
  HandlerResult result = HandlerResult::of(std::move(reply));
  if (!added.empty()) result.then(FollowUp::scan());
  return result;
}

// Limits are checked before each folder is taken, so cut_short is set only when work remained. The
// home folder at depth 0 is never reported as a repository. A repository's subfolders are not
// searched. Listing errors end that folder's listing without failing the scan.
MachineScanResult scan_machine_for_repos(const fs::path& home, const MachineScanLimits& limits,
                                         const RepoTest& is_repo,
                                         const std::function<void(std::size_t)>& progress) {
  MachineScanResult result;
  const auto started = std::chrono::steady_clock::now();
  std::deque<std::pair<fs::path, int>> queue{{home, 0}};
  while (!queue.empty()) {
    if (result.folders >= limits.max_folders ||
        std::chrono::steady_clock::now() - started > limits.max_time) {
      result.cut_short = true;
      break;
    }
    auto [folder, depth] = std::move(queue.front());
    queue.pop_front();
    ++result.folders;
    // With progress_every at 100, the 100th, 200th and later folders report, and a final report
    // after the loop gives the total.
    if (progress && limits.progress_every > 0 && result.folders % limits.progress_every == 0) {
      progress(result.folders);
    }
    if (depth > 0 && is_repo(folder)) {
      result.repositories.push_back(folder);
      continue;
    }
    // With max_depth 3, folders at depth 3 are still tested as repositories but not listed.
    if (depth >= limits.max_depth || on_network_file_system(folder)) continue;
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      // Names starting with a dot, names is_discovery_skip_name picks, and symlinks are never
      // queued, so a link loop cannot make the walk repeat.
      if (name.empty() || name[0] == '.' || is_discovery_skip_name(name)) continue;
      std::error_code kind;
      if (it->is_symlink(kind) || !it->is_directory(kind)) continue;
      queue.emplace_back(it->path(), depth + 1);
    }
  }
  if (progress) progress(result.folders);
  return result;
}

}  // namespace ostrel
