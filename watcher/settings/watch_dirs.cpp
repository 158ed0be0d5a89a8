/*
 * Checks and stores the list of folders the watcher watches. choose_watch_dirs matches each
 * requested path against the stored ones in normal form and checks only new entries for existence.
 * It then refuses duplicates and nesting using symlink-resolved forms. handle_set_watch_dirs
 * writes the result to the configuration, replies with the stored listing, and queues a watcher
 * restart and a scan.
 */
#include "watcher/settings/watch_dirs.h"

#include <algorithm>
#include <system_error>

#include "core/log.h"
#include "watcher/request_context.h"
#include "watcher/settings.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// Lexically normal, without a trailing separator: the form two texts of one folder share.
fs::path normal_form(const fs::path& p) {
  fs::path n = p.lexically_normal();
  // "/a/b/" normalizes to "/a/b/" with an empty filename, so its parent "/a/b" is returned. The
  // root "/" is kept as it is.
  if (n.has_filename() || n == n.root_path()) return n;
  return n.parent_path();
}

// The folder itself, with symlinks resolved where it exists.
fs::path resolved_form(const fs::path& p) {
  std::error_code ec;
  // Resolves the existing prefix of the path; on error the lexical form is used instead.
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? normal_form(p) : normal_form(r);
}

bool inside(const fs::path& inner, const fs::path& outer) {
  // Compares whole path elements, so "/a/bc" is not inside "/a/b". Equal paths also count as
  // inside, but callers test equality first.
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

std::optional<std::string> refuse_new_folder(const std::string& text, const fs::path& folder) {
  if (text.empty()) return "A folder path is empty";
  // Paths are already expanded from "~" by the caller, so only a path that is still relative is
  // refused here.
  if (!folder.is_absolute())
    return "Give the full path of the folder (starting with / or ~): " + text;
  std::error_code ec;
  // The error_code overload does not throw: a path that cannot be examined reports as not found.
  auto status = fs::status(folder, ec);
  if (!fs::exists(status)) return "Folder not found: " + folder.string();
  if (!fs::is_directory(status)) return "Not a folder: " + folder.string();
  return std::nullopt;
}

std::vector<std::string> stored_list(const ojson& config) {
  std::vector<std::string> out;
  auto it = config.find("watch_dirs");
  if (it == config.end() || !it->is_array()) return out;
  // Entries that are not strings are dropped silently.
  for (const ojson& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

WatchDirsChoice choose_watch_dirs(const std::vector<std::string>& requested,
                                  const std::vector<std::string>& stored, const fs::path& home) {
  WatchDirsChoice choice;
  if (requested.empty()) {
    choice.error = "Keep at least one folder to watch";
    return choice;
  }
  struct Chosen {
    fs::path resolved;
    std::string shown;
  };
  std::vector<Chosen> chosen;
  for (const std::string& text : requested) {
    const fs::path folder = normal_form(expand_home_path(text, home));
    auto kept = std::find_if(stored.begin(), stored.end(), [&](const std::string& s) {
      return normal_form(expand_home_path(s, home)) == folder;
    });
    // Stored entries skip the existence check, so a folder that has vanished can stay in the list.
    // An empty text is always treated as new, so it is refused even if an empty string is stored.
    const bool is_new = kept == stored.end() || text.empty();
    if (is_new) {
      if (auto refusal = refuse_new_folder(text, folder)) {
        choice.error = refusal;
        return choice;
      }
    }
    const fs::path resolved = resolved_form(folder);
    for (const Chosen& c : chosen) {
      std::optional<std::string> clash;
      if (c.resolved == resolved) {
        clash = "Already watched: " + folder.string();
      } else if (is_new && inside(resolved, c.resolved)) {
        clash = folder.string() + " is inside the watched folder " + c.shown;
      } else if (is_new && inside(c.resolved, resolved)) {
        clash = folder.string() + " holds the watched folder " + c.shown + "; remove that first";
      }
      if (clash) {
        choice.error = clash;
        return choice;
      }
    }
    chosen.push_back({resolved, folder.string()});
    // A kept entry stays in its stored text, such as "~/Notes", while a new one is stored as its
    // expanded normal form.
    choice.dirs.push_back(is_new ? folder.string() : *kept);
  }
  return choice;
}

ojson watch_dirs_listing(const ojson& config, const fs::path& home) {
  ojson out = ojson::array();
  for (const std::string& text : stored_list(config)) {
    std::error_code ec;
    const bool exists = fs::is_directory(expand_home_path(text, home), ec);
    out.push_back({{"path", text}, {"exists", exists}});
  }
  return out;
}

HandlerResult handle_set_watch_dirs(const ojson& request, RequestContext& ctx) {
  ojson reply = make_reply("set_watch_dirs_result");
  const fs::path home = ctx.settings().home;
  const ojson config = ctx.service.config();
  std::vector<std::string> requested;
  // A missing key or a value that is not a list of strings fails without touching the
  // configuration, and the reply lists the current folders.
  if (!request.contains("watch_dirs") || !read_string_list(request, "watch_dirs", requested)) {
    reply["watch_dirs"] = watch_dirs_listing(config, home);
    return failure(std::move(reply), {{"error", "watch_dirs must be a list of folder paths"}});
  }
  WatchDirsChoice choice = choose_watch_dirs(requested, stored_list(config), home);
  if (choice.error) {
    reply["watch_dirs"] = watch_dirs_listing(config, home);
    return failure(std::move(reply), {{"error", *choice.error}});
  }
  ojson dirs = ojson::array();
  for (const std::string& d : choice.dirs) dirs.push_back(d);
  const std::optional<std::string> error =
      ctx.service.update_config([&](ojson& c) { c["watch_dirs"] = dirs; });
  log_info("Watch directories: " + dirs.dump());
  reply["success"] = !error.has_value();
  // The listing is read back after the update, so it shows the in-memory list even when writing
  // the file failed.
  reply["watch_dirs"] = watch_dirs_listing(ctx.service.config(), home);
  if (error) reply["error"] = *error;
  // The change is in memory even when the save failed: watch and scan what it names.
  ServiceAccess& service = ctx.service;
  return HandlerResult::of(std::move(reply))
      .then(FollowUp::worker([&service] { service.restart_file_watcher(); }))
      .then(FollowUp::scan());
}

}  // namespace ostrel
