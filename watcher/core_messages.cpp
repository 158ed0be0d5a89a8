/*
 * Handles the watcher core's own client requests: rescans, project tags and colours, inbox
 * organisation and inbox excluded patterns. Each handler reads fields with the non-throwing
 * helpers and resolves a client path through ctx.paths().project before touching the disk. It
 * builds its reply with make_reply and returns follow-ups that run after the reply is sent.
 * Configuration changes go through ctx.service.update_config, which returns an error text or
 * nothing. Writing tags or moving inbox files asks for a debounced scan; a change of excluded
 * patterns asks for a broadcast update instead.
 */
#include "watcher/core_messages.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/inbox_layout.h"
#include "core/log.h"
#include "platform/finder_tags.h"
#include "watcher/project_detector/colours.h"
#include "watcher/request_context.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// Settings values are small; a cap keeps one message from writing a huge configuration file.
constexpr std::size_t kMaxSettingText = 4096;
// Caps the number of entries in a list setting; it pairs with the per-entry text cap above.
constexpr std::size_t kMaxSettingList = 1000;

// True when the list has at most 1000 entries and none is longer than 4096 bytes; an empty list
// passes.
bool small_text_list(const std::vector<std::string>& values) {
  if (values.size() > kMaxSettingList) return false;
  for (const auto& v : values) {
    if (v.size() > kMaxSettingText) return false;
  }
  return true;
}

// Copies the texts into a JSON array in order; an empty input gives an empty array, not null, so
// the reply field keeps its array type.
ojson text_list(const std::vector<std::string>& values) {
  ojson list = ojson::array();
  for (const auto& v : values) list.push_back(v);
  return list;
}

}  // namespace

// Sends no reply; the only effect is a scan requested through the debouncer after the handler
// returns.
HandlerResult handle_rescan(const ojson&, RequestContext& ctx) {
  log_info("Rescan requested by client " + ctx.client);
  return HandlerResult::none().then(FollowUp::scan());
}

// Reply keys come in this order: type, timestamp, project_path, tags, then success and error. A
// tags field of the wrong type is reported as an empty list, and the handler stops before it looks
// up the project.
HandlerResult handle_set_project_tags(const ojson& request, RequestContext& ctx) {
  std::string project_path = json_string(request, "project_path");
  std::vector<std::string> tags;
  bool tags_ok = read_string_list(request, "tags", tags);
  ojson reply = make_reply("set_project_tags_result");
  // Echoed from what was read, never copied from the request (a client value may be anything).
  reply["project_path"] = project_path;
  reply["tags"] = tags_ok ? text_list(tags) : ojson::array();
  if (!tags_ok) return failure(std::move(reply), {{"error", "tags must be a list of texts"}});
  // Yields nothing for a path that is not a project, which ends the request before any tag is
  // written.
  auto folder = ctx.paths().project(project_path);
  if (!folder)
    return failure(std::move(reply), {{"error", "Not a known project: " + project_path}});
  log_info("Setting tags for " + project_path + ": " + dump_message(text_list(tags)));
  // Fails without calling set when the platform has no tag support. A scan follows only a
  // successful write.
  bool success = ctx.platform.tags && ctx.platform.tags->set(*folder, tags);
  reply["success"] = success;
  HandlerResult result = HandlerResult::of(std::move(reply));
  if (success) result.then(FollowUp::scan());
  return result;
}

HandlerResult handle_detect_project_colours(const ojson& request, RequestContext& ctx) {
  std::string project_path = json_string(request, "project_path");
  ojson reply = make_reply("detect_project_colours_result");
  reply["project_path"] = project_path;
  auto folder = ctx.paths().project(project_path);
  // The failure reply still carries an empty colours list, so the field has the same type either
  // way.
  if (!folder) {
    reply["colours"] = ojson::array();
    return failure(std::move(reply), {{"error", "Not a known project: " + project_path}});
  }
  reply["colours"] = text_list(detect_project_colours(*folder));
  reply["success"] = true;
  return HandlerResult::of(std::move(reply));
}

HandlerResult handle_set_inbox_organisation(const ojson& request, RequestContext& ctx) {
  // An absent mode, or one that is not text, becomes readiness.
  std::string mode = json_string(request, "mode", "readiness");
  bool reorganise = json_bool(request, "reorganise", false);
  // An overlong mode is refused before anything is saved, and the reply reports the mode currently
  // stored instead.
  if (mode.size() > kMaxSettingText) {
    ojson reply = make_reply("set_inbox_organisation_result");
    reply["success"] = false;
    reply["mode"] = json_string(ctx.service.config(), "inbox_organisation", "readiness");
    reply["reorganised"] = ojson::array();
    reply["error"] = "mode is too long";
    return HandlerResult::of(std::move(reply));
  }
  // The config is saved first. The reorganise step below still runs with the requested mode even
  // when the save fails.
  auto save_error =
      ctx.service.update_config([&mode](ojson& config) { config["inbox_organisation"] = mode; });
  ojson reorganised = ojson::array();
  if (reorganise) {
    // Every registered project is visited by its registry key, and only those where files moved
    // are listed. For example, two projects with moved counts 3 and 0 give one entry.
    for (const Registry::Entry& entry : ctx.registry().entries()) {
      ReorganiseResult r = reorganise_inbox(entry.key, mode);
      if (r.moved > 0) reorganised.push_back(ojson{{"path", entry.key}, {"moved", r.moved}});
    }
  }
  ojson reply = make_reply("set_inbox_organisation_result");
  reply["success"] = !save_error;
  reply["mode"] = mode;
  reply["reorganised"] = reorganised;
  if (save_error) reply["error"] = *save_error;
  HandlerResult result = HandlerResult::of(std::move(reply));
  // A scan follows only when at least one file moved.
  if (!reorganised.empty()) result.then(FollowUp::scan());
  return result;
}

HandlerResult handle_reorganise_inbox(const ojson& request, RequestContext& ctx) {
  std::string project_path = json_string(request, "project_path");
  std::string mode = json_string(request, "mode");
  ojson reply = make_reply("reorganise_inbox_result");
  reply["project_path"] = project_path;
  auto folder = ctx.paths().project(project_path);
  // Unlike the other handlers, an unknown project gives moved 0 and its message in errors, with no
  // success field.
  if (!folder) {
    reply["moved"] = 0;
    reply["errors"] = ojson::array({"Not a known project: " + project_path});
    return HandlerResult::of(std::move(reply));
  }
  ReorganiseResult r =
      reorganise_inbox(*folder, mode.empty() ? ctx.settings().inbox.organisation : mode);
  reply["moved"] = r.moved;
  reply["errors"] = text_list(r.errors);
  HandlerResult result = HandlerResult::of(std::move(reply));
  if (r.moved > 0) result.then(FollowUp::scan());
  return result;
}

HandlerResult handle_get_inbox_organisation(const ojson&, RequestContext& ctx) {
  ojson reply = make_reply("inbox_organisation");
  reply["mode"] = ctx.settings().inbox.organisation;
  return HandlerResult::of(std::move(reply));
}

HandlerResult handle_set_inbox_excluded_patterns(const ojson& request, RequestContext& ctx) {
  // These defaults survive only when patterns is absent, because read_string_list leaves the
  // vector untouched then. A wrong type or an oversized list fails with nothing saved.
  std::vector<std::string> patterns = {".*", "README.md"};
  ojson reply = make_reply("set_inbox_excluded_patterns_result");
  if (!read_string_list(request, "patterns", patterns) || !small_text_list(patterns)) {
    return failure(std::move(reply),
                   {{"error", "patterns must be a list of at most 1000 texts of at most 4096 bytes"}});
  }
  auto save_error = ctx.service.update_config(
      [&patterns](ojson& config) { config["inbox_excluded_patterns"] = text_list(patterns); });
  // A failed save ends the request with its error text and no broadcast.
  if (save_error) return failure(std::move(reply), {{"error", *save_error}});
  reply["success"] = true;
  reply["patterns"] = text_list(patterns);
  // A broadcast update follows rather than a scan, since no files are touched here.
  return HandlerResult::of(std::move(reply)).then(FollowUp::broadcast());
}

}  // namespace ostrel
