#pragma once
// The messages that expose every connector to the dashboard, and how the connectors plug into the
// service.
//
// install_connectors(service) creates the registry, registers the built-in connectors (the table
// in connector_setup.cpp: one line each), configures each from its `{name}_connector` key,
// connects the enabled ones that are configured, loads the plug-ins of ~/.ostrel/connectors
// (disabled unless their key says otherwise) and adds the `spotlight` snapshot key.
#include "watcher/dispatcher.h"
#include "watcher/request_context.h"

namespace ostrel {

class VarnholtService;

HandlerResult handle_get_connector_schemas(const ojson& request, RequestContext& ctx);
HandlerResult handle_save_connector_config(const ojson& request, RequestContext& ctx);

void install_connectors(VarnholtService& service);

}  // namespace ostrel
