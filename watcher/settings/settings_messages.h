#pragma once
// "get_settings", "save_settings", "set_menu_bar_visibility" and "set_open_folder_on_move".
#include "watcher/dispatcher.h"
#include "watcher/settings/settings_platform.h"

namespace ostrel {

// Blocking: asks the service manager for the router's state.
HandlerResult handle_get_settings(const ojson& request, RequestContext& ctx,
                                  SettingsPlatform& platform);
HandlerResult handle_save_settings(const ojson& request, SettingsPlatform& platform);
HandlerResult handle_set_menu_bar_visibility(const ojson& request, RequestContext& ctx);
HandlerResult handle_set_open_folder_on_move(const ojson& request, RequestContext& ctx);

// The connector objects of the "settings" reply: each listed key from the watcher configuration's
// object of that name, else its default; nothing else (a token never leaves the configuration).
ojson spotlight_connector_settings(const ojson& config);
ojson gmail_connector_settings(const ojson& config);

}  // namespace ostrel
