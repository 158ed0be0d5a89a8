#include "watcher/core_messages.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/paths.h"
#include "core/task_files.h"
#include "platform/finder_tags.h"
#include "watcher/project_detector/colours.h"
#include "watcher/project_detector/repository.h"
#include "watcher/varnholt_service.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// A project folder a client may act on, compared in canonical form (registry keys are kept as
// discovery found them): a repository of the registry, or a folder below a watch root that passes
// the repository test (a project created a moment ago is not registered yet). Never "/" or a
// stranger's folder.
std::optional<fs::path> project_folder(VarnholtService& service, const std::string& path) {
  // A NUL would cut the path short at the system call.
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  fs::path wanted = canonical_form(path);
  RegistryPtr registry = service.projects();
  for (auto it = registry->begin(); it != registry->end(); ++it) {
    if (canonical_form(it.key()) == wanted) return wanted;
    std::string resolved = json_string(it.value(), "path");
    if (!resolved.empty() && canonical_form(resolved) == wanted) return wanted;
  }
  for (const auto& root : service.watch_dirs()) {
    fs::path canonical_root = canonical_form(root);
    if (wanted != canonical_root && path_within(wanted, canonical_root) &&
        is_repo_directory(wanted))
      return wanted;
  }
  return std::nullopt;
}

// Settings values are small; a cap keeps one message from writing a huge configuration file.
constexpr std::size_t kMaxSettingText = 4096;
constexpr std::size_t kMaxSettingList = 1000;

bool small_text_list(const std::vector<std::string>& values) {
  if (values.size() > kMaxSettingList) return false;
  for (const auto& v : values) {
    if (v.size() > kMaxSettingText) return false;
  }
  return true;
}

ojson text_list(const std::vector<std::string>& values) {
  ojson list = ojson::array();
  for (const auto& v : values) list.push_back(v);
  return list;
}

}  // namespace

HandlerResult handle_rescan(const ojson&, RequestContext& ctx) {
  log_info("Rescan requested by client " + ctx.client);
  return HandlerResult::none().then(FollowUp::scan());
}

HandlerResult handle_set_project_tags(const ojson& request, RequestContext& ctx) {
  std::string project_path = json_string(request, "project_path");
  std::vector<std::string> tags;
  bool tags_ok = read_string_list(request, "tags", tags);
  ojson reply = make_reply("set_project_tags_result");
  // Echoed from what was read, never copied from the request (a client value may be anything).
  reply["project_path"] = project_path;
  reply["tags"] = tags_ok ? text_list(tags) : ojson::array();
  bool success = false;
  if (!tags_ok) {
    reply["success"] = false;
    reply["error"] = "tags must be a list of texts";
    return HandlerResult::of(std::move(reply));
  }
  auto folder = project_folder(ctx.service, project_path);
  if (!folder) {
    reply["success"] = false;
    reply["error"] = "Not a known project: " + project_path;
    return HandlerResult::of(std::move(reply));
  }
  log_info("Setting tags for " + project_path + ": " + dump_message(text_list(tags)));
  success = set_finder_tags(*folder, tags);
  reply["success"] = success;
  HandlerResult result = HandlerResult::of(std::move(reply));
  if (success) result.then(FollowUp::scan());
  return result;
}

HandlerResult handle_detect_project_colours(const ojson& request, RequestContext& ctx) {
  std::string project_path = json_string(request, "project_path");
  ojson reply = make_reply("detect_project_colours_result");
  reply["project_path"] = project_path;
  auto folder = project_folder(ctx.service, project_path);
  if (!folder) {
    reply["colours"] = ojson::array();
    reply["success"] = false;
    reply["error"] = "Not a known project: " + project_path;
    return HandlerResult::of(std::move(reply));
  }
  reply["colours"] = text_list(detect_project_colours(*folder));
  reply["success"] = true;
  return HandlerResult::of(std::move(reply));
}

HandlerResult handle_set_inbox_organisation(const ojson& request, RequestContext& ctx) {
  std::string mode = json_string(request, "mode", "readiness");
  bool reorganise = json_bool(request, "reorganise", false);
  if (mode.size() > kMaxSettingText) {
    ojson reply = make_reply("set_inbox_organisation_result");
    reply["success"] = false;
    reply["mode"] = json_string(ctx.service.config(), "inbox_organisation", "readiness");
    reply["reorganised"] = ojson::array();
    reply["error"] = "mode is too long";
    return HandlerResult::of(std::move(reply));
  }
  auto save_error =
      ctx.service.update_config([&mode](ojson& config) { config["inbox_organisation"] = mode; });
  ojson reorganised = ojson::array();
  if (reorganise) {
    RegistryPtr registry = ctx.service.projects();
    for (auto it = registry->begin(); it != registry->end(); ++it) {
      ReorganiseResult r = reorganise_inbox(it.key(), mode);
      if (r.moved > 0) reorganised.push_back(ojson{{"path", it.key()}, {"moved", r.moved}});
    }
  }
  ojson reply = make_reply("set_inbox_organisation_result");
  reply["success"] = !save_error;
  reply["mode"] = mode;
  reply["reorganised"] = reorganised;
  if (save_error) reply["error"] = *save_error;
  HandlerResult result = HandlerResult::of(std::move(reply));
  if (!reorganised.empty()) result.then(FollowUp::scan());
  return result;
}

HandlerResult handle_reorganise_inbox(const ojson& request, RequestContext& ctx) {
  std::string project_path = json_string(request, "project_path");
  std::string mode = json_string(request, "mode");
  ojson reply = make_reply("reorganise_inbox_result");
  reply["project_path"] = project_path;
  auto folder = project_folder(ctx.service, project_path);
  if (!folder) {
    reply["moved"] = 0;
    reply["errors"] = ojson::array({"Not a known project: " + project_path});
    return HandlerResult::of(std::move(reply));
  }
  ReorganiseResult r =
      reorganise_inbox(*folder, mode.empty() ? std::nullopt : std::optional<std::string>(mode));
  reply["moved"] = r.moved;
  reply["errors"] = text_list(r.errors);
  HandlerResult result = HandlerResult::of(std::move(reply));
  if (r.moved > 0) result.then(FollowUp::scan());
  return result;
}

HandlerResult handle_get_inbox_organisation(const ojson&, RequestContext& ctx) {
  ojson reply = make_reply("inbox_organisation");
  reply["mode"] = json_string(ctx.service.config(), "inbox_organisation", "readiness");
  return HandlerResult::of(std::move(reply));
}

HandlerResult handle_set_inbox_excluded_patterns(const ojson& request, RequestContext& ctx) {
  std::vector<std::string> patterns = {".*", "README.md"};
  ojson reply = make_reply("set_inbox_excluded_patterns_result");
  if (!read_string_list(request, "patterns", patterns) || !small_text_list(patterns)) {
    reply["success"] = false;
    reply["error"] = "patterns must be a list of at most 1000 texts of at most 4096 bytes";
    return HandlerResult::of(std::move(reply));
  }
  auto save_error = ctx.service.update_config(
      [&patterns](ojson& config) { config["inbox_excluded_patterns"] = text_list(patterns); });
  if (save_error) {
    reply["success"] = false;
    reply["error"] = *save_error;
    return HandlerResult::of(std::move(reply));
  }
  reply["success"] = true;
  reply["patterns"] = text_list(patterns);
  return HandlerResult::of(std::move(reply)).then(FollowUp::broadcast());
}

void register_core_messages(Dispatcher& d) {
  d.add("rescan", handle_rescan);
  d.add("set_project_tags", handle_set_project_tags, /*blocking=*/true);
  d.add("detect_project_colours", handle_detect_project_colours);
  // The configuration file is never written on the event loop.
  d.add("set_inbox_organisation", handle_set_inbox_organisation, /*blocking=*/true);
  d.add("reorganise_inbox", handle_reorganise_inbox);
  d.add("get_inbox_organisation", handle_get_inbox_organisation);
  d.add("set_inbox_excluded_patterns", handle_set_inbox_excluded_patterns, /*blocking=*/true);
}

}  // namespace ostrel
