/*
 * Builds the "settings" reply and handles the saves. Router settings come from the router file,
 * and the connector and preference values come from the watcher configuration, read through
 * helpers that tolerate absent or non-object sections. Router settings are saved with
 * save_router_settings. The two boolean preferences go into the watcher configuration through the
 * service's update_config.
 */
#include "watcher/settings/settings_messages.h"

#include "core/log.h"
#include "core/paths.h"
#include "watcher/scanning/folder_contents.h"
#include "watcher/settings/router_settings.h"
#include "watcher/settings/service_control.h"
#include "watcher/settings/watch_dirs.h"
#include "watcher/varnholt_service.h"

namespace ostrel {

namespace {

// The defaults with each key taken from config[name] when it is there.
ojson pick(const ojson& config, const char* name, ojson defaults) {
  // Only keys present in the defaults are copied, and their types are not checked. A config
  // gmail_connector of {"max_results": 50, "token": "t"} gives max_results 50, the other defaults,
  // and no token.
  auto it = config.find(name);
  if (it == config.end() || !it->is_object()) return defaults;
  for (auto d = defaults.begin(); d != defaults.end(); ++d) {
    auto v = it->find(d.key());
    if (v != it->end()) d.value() = *v;
  }
  return defaults;
}

// Used for reminders_connector, which is passed whole rather than filtered like the two picked
// connectors.
ojson object_or_empty(const ojson& config, const char* name) {
  auto it = config.find(name);
  return it != config.end() && it->is_object() ? *it : ojson::object();
}

// A preference stored under `key` and echoed as `field`; a failed save answers success false.
HandlerResult store_preference(RequestContext& ctx, const char* reply_type, const char* key,
                               const char* field, bool value) {
  // The reply echoes the requested value even when the save fails; success and error tell the two
  // cases apart.
  auto error = ctx.service.update_config([&](ojson& config) { config[key] = value; });
  ojson reply = make_reply(reply_type);
  reply["success"] = !error;
  reply[field] = value;
  if (error) reply["error"] = *error;
  return HandlerResult::of(std::move(reply));
}

}  // namespace

ojson spotlight_connector_settings(const ojson& config) {
  return pick(config, "spotlight_connector",
              {{"enabled", false},
               {"query", ""},
               {"path_restriction", ""},
               {"source_file", ""},
               {"source_file_mtime", 0},
               {"search_contents", false}});
}

ojson gmail_connector_settings(const ojson& config) {
  return pick(config, "gmail_connector",
              {{"enabled", false},
               {"import_starred", true},
               {"labels", ojson::array()},
               {"archive_after_import", false},
               {"max_results", 20}});
}

HandlerResult handle_get_settings(const ojson&, RequestContext& ctx, SettingsPlatform& platform) {
  ojson config = ctx.service.config();
  ojson settings = load_router_settings(platform.home);
  // This key comes from the watcher configuration, not the router file, and is added after loading
  // so it is not saved back through this path.
  settings["reminders_connector"] = object_or_empty(config, "reminders_connector");
  ojson reply = make_reply("settings");
  reply["settings"] = std::move(settings);
  reply["service_status"] = router_service_status(platform);
  reply["inbox_filters_path"] = (platform.home / ".claude" / "inbox-filters.yaml").string();
  // Where to look when something went wrong: the router's log and the folder of the others.
  reply["logs"] = {{"router", (platform.home / "ostrel.log").string()},
                   {"folder", log_folder().string()}};
  auto patterns = config.find("inbox_excluded_patterns");
  // The default exclusions apply only when the key is absent or not an array; a stored empty array
  // stays empty.
  reply["inbox_excluded_patterns"] = patterns != config.end() && patterns->is_array()
                                         ? *patterns
                                         : ojson::array({".*", "README.md"});
  reply["spotlight_connector"] = spotlight_connector_settings(config);
  reply["gmail_connector"] = gmail_connector_settings(config);
  reply["menu_bar_visible"] = json_bool(config, "show_menu_bar_icon", true);
  reply["open_folder_on_move"] = json_bool(config, "open_folder_on_move", false);
  reply["folder_connectors"] = get_folder_connectors_config(config, platform.home);
  reply["watch_dirs"] = watch_dirs_listing(config, platform.home);
  auto ignored = config.find("ignored_projects");
  // The key is left out entirely unless the configuration holds an array.
  if (ignored != config.end() && ignored->is_array()) reply["ignored_projects"] = *ignored;
  // Present only on platforms that provide an autostart object.
  if (ctx.platform.autostart) reply["start_at_login"] = ctx.platform.autostart->enabled();
  return HandlerResult::of(std::move(reply));
}

HandlerResult handle_save_settings(const ojson& request, SettingsPlatform& platform) {
  auto it = request.find("settings");
  // A missing "settings" saves an empty overlay, which rewrites the file with the merged defaults.
  // A non-object value is refused by save_router_settings.
  ojson sent = it == request.end() ? ojson::object() : *it;
  auto error = save_router_settings(platform.home, sent);
  ojson reply = make_reply("settings_saved");
  if (error) {
    log_error("Error saving Ostrel settings: " + *error);
    reply["success"] = false;
    reply["message"] = *error;
    reply["error"] = *error;
  } else {
    // Logs only what was sent, not the whole merged file.
    log_info("Saved Ostrel settings: " + dump_message(sent));
    reply["success"] = true;
    reply["message"] = "Settings saved";
  }
  return HandlerResult::of(std::move(reply));
}

HandlerResult handle_set_menu_bar_visibility(const ojson& request, RequestContext& ctx) {
  // A missing "visible" counts as true, while a missing "enabled" below counts as false, matching
  // the defaults in get_settings.
  return store_preference(ctx, "set_menu_bar_visibility_result", "show_menu_bar_icon", "visible",
                          json_bool(request, "visible", true));
}

HandlerResult handle_set_open_folder_on_move(const ojson& request, RequestContext& ctx) {
  return store_preference(ctx, "set_open_folder_on_move_result", "open_folder_on_move", "enabled",
                          json_bool(request, "enabled", false));
}

}  // namespace ostrel
