#pragma once
// The Notion and Gmail connectors inside the watcher: created from their configuration keys at
// start-up, their items in the `notion` and `gmail` push keys, and their messages.
//
// Fetching waits on the network, so a push never does it: it shows the last finished result and,
// when that is older than the refresh interval, asks a worker for a new one; a worker that finds
// different items pushes an update. A failed fetch keeps the last good items (the connectors do
// that per database) and its reason shows on the connector's page and in the log.
//
// Each connector is used by one thread at a time (the registry's lock for it); the handlers that
// touch them run on the worker pool.
#include <memory>

#include "watcher/dispatcher.h"
#include "watcher/request_context.h"

namespace ostrel {

class VarnholtService;

HandlerResult handle_save_notion_config(const ojson& request, RequestContext& ctx);
HandlerResult handle_test_notion_connection(const ojson& request, RequestContext& ctx);
HandlerResult handle_save_gmail_config(const ojson& request, RequestContext& ctx);
// The settings reply with the token-free Notion configuration and both sign-in states added.
HandlerResult handle_get_settings_with_web_connectors(const ojson& request, RequestContext& ctx);

// Takes both connectors from the service's registry (install_connectors made them) and sets the
// two push keys. Keep the handle as long as the service runs; drop it before the service.
[[nodiscard]] std::shared_ptr<void> install_notion_gmail(VarnholtService& service);


}  // namespace ostrel
