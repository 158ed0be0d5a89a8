/*
 * Answers the dashboard's requests about the inbox filter file, each resolving the file under the
 * settings' home and building a reply of its own type. Reading, opening in the editor and adding a
 * rule first make sure the file exists, so a missing file is replaced by the template instead of
 * being reported. Saving validates the text before replacing the file. Applying and previewing
 * desktop filters both list the folder connectors' entries with the inbox's excluded patterns, and
 * an apply that moved anything asks for a follow-up scan.
 */
#include "watcher/inbox_rules/filter_messages.h"

#include <set>

#include "core/file_io.h"
#include "core/filter_file.h"
#include "core/log.h"
#include "watcher/inbox_rules/apply_filters.h"
#include "watcher/inbox_rules/filter_file_edits.h"
#include "watcher/inbox_rules/filter_suggestions.h"
#include "watcher/request_context.h"
#include "watcher/scanning/folder_contents.h"

namespace ostrel {

namespace {

fs::path filters_file(RequestContext& ctx) {
  return inbox_filters_path(ctx.settings().home);
}

// Opens the filter file in the user's editor; a failure to start it is only logged.
void open_in_editor(RequestContext& ctx, const fs::path& path) {
  // Without an opener the call does nothing, and the request that asked for it still succeeds.
  if (!ctx.platform.opener) return;
  if (auto error = ctx.platform.opener->open(path.string())) {
    log_error("Could not open " + path.string() + ": " + *error);
  }
}

}  // namespace

HandlerResult handle_get_inbox_filters(const ojson&, RequestContext& ctx) {
  const fs::path path = filters_file(ctx);
  ojson reply = make_reply("inbox_filters_content");
  // The template is written first, so a first visit shows its example text. Any failure gives an
  // empty `content` plus `error`, and `path` is set only on success.
  std::optional<std::string> error = ensure_filter_file(path);
  TextRead read;
  if (!error) {
    read = read_text_file(path);
    if (!read.ok()) error = read.missing ? "No such file: " + path.string() : read.error;
  }
  if (error) return failure(std::move(reply), {{"content", ""}, {"error", *error}});
  reply["success"] = true;
  reply["content"] = read.content;
  reply["path"] = path.string();
  return HandlerResult::of(std::move(reply));
}

HandlerResult handle_save_inbox_filters(const ojson& request, RequestContext& ctx) {
  ojson reply = make_reply("inbox_filters_saved");
  // The text goes through save_filter_text, so one that does not parse or read as filters is
  // refused with its message and the file stays as it was.
  if (auto error = save_filter_text(filters_file(ctx), json_string(request, "content"))) {
    return failure(std::move(reply), {{"error", *error}});
  }
  reply["success"] = true;
  return HandlerResult::of(std::move(reply));
}

HandlerResult handle_get_filter_suggestions(const ojson&, RequestContext& ctx) {
  ojson reply = make_reply("filter_suggestions");
  std::set<std::string> targets;
  FilterFileRead read = read_filter_file(filters_file(ctx));
  // Only an error status refuses; any other status goes on with the rules the read holds. Targets
  // are collected so that prefixes already routed are not suggested again.
  if (read.status == FilterFileStatus::error) {
    return failure(std::move(reply), {{"error", "Could not read inbox filters: " + read.error},
                                      {"suggestions", ojson::array()}});
  }
  for (const FilterRule& rule : read.filters.rules) {
    if (!rule.target.empty()) targets.insert(rule.target);
  }
  reply["success"] = true;
  reply["suggestions"] = filter_suggestions(ctx.settings().primary_inbox(), targets);
  return HandlerResult::of(std::move(reply));
}

HandlerResult handle_open_inbox_filters(const ojson&, RequestContext& ctx) {
  const fs::path path = filters_file(ctx);
  ojson reply = make_reply("inbox_filters_opened");
  reply["path"] = path.string();
  // This reply has no `success` field in either case; a failure to write the template is reported
  // in `error`, and the editor is not opened.
  if (auto error = ensure_filter_file(path)) {
    reply["error"] = *error;
    return HandlerResult::of(std::move(reply));
  }
  open_in_editor(ctx, path);
  return HandlerResult::of(std::move(reply));
}

HandlerResult handle_add_inbox_filter(const ojson&, RequestContext& ctx) {
  const fs::path path = filters_file(ctx);
  ojson reply = make_reply_without_timestamp("add_inbox_filter_result");
  if (auto error = add_blank_filter(path)) {
    return failure(std::move(reply), {{"error", *error}});
  }
  // The editor opens only after the rule is written, so it shows the new rule.
  open_in_editor(ctx, path);
  reply["success"] = true;
  return HandlerResult::of(std::move(reply));
}

HandlerResult handle_apply_desktop_filters(const ojson& request, RequestContext& ctx) {
  ojson reply = make_reply("apply_desktop_filters_result");
  // `one_shot` is echoed back as `user_triggered`, and is false when absent.
  reply["user_triggered"] = json_bool(request, "one_shot", false);
  // The dashboard's switch sends `enabled`; switched off, nothing moves.
  if (!json_bool(request, "enabled", true)) {
    reply["success"] = true;
    reply["items_moved"] = 0;
    reply["message"] = "Desktop filters are off";
    return HandlerResult::of(std::move(reply));
  }
  const WatcherSettings& settings = ctx.settings();
  const ojson listing =
      get_all_folder_contents(settings.folder_connectors, settings.inbox.excluded_patterns);
  ojson result = apply_desktop_filters(settings, listing);
  // Every field of the result is copied into the reply, so `success`, `items_moved` and `message`
  // come from apply_desktop_filters and overwrite any same-named key.
  for (const auto& field : result.items()) reply[field.key()] = field.value();
  // A rescan only when something moved: the dashboard asks again after every update.
  const bool moved = json_int(result, "items_moved", 0) > 0;
  HandlerResult out = HandlerResult::of(std::move(reply));
  if (moved) out.then(FollowUp::scan());
  return out;
}

HandlerResult handle_preview_inbox_filters(const ojson& request, RequestContext& ctx) {
  ojson reply = make_reply("inbox_filters_preview");
  // The page previews the text being edited; without it, the file as saved.
  FilterFileRead read;
  auto content = request.find("content");
  // A `content` that is present but is not a string falls back to the file on disk.
  if (content != request.end() && content->is_string()) {
    read = parse_filter_text(content->get<std::string>());
  } else {
    read = read_filter_file(filters_file(ctx));
  }
  if (read.status == FilterFileStatus::error) {
    return failure(std::move(reply), {{"error", "Could not read the rules: " + read.error},
                                      {"items", ojson::array()}});
  }
  // The listing uses the same connectors and excluded patterns as the apply, so the preview covers
  // the entries an apply would see.
  const WatcherSettings& settings = ctx.settings();
  const ojson listing =
      get_all_folder_contents(settings.folder_connectors, settings.inbox.excluded_patterns);
  reply["success"] = true;
  reply["items"] = preview_filters(settings, read.filters, listing);
  return HandlerResult::of(std::move(reply));
}

}  // namespace ostrel
