#pragma once
// What a connector plug-in exports: a shared library in ~/.ostrel/connectors with one C entry
// point,
//
//   extern "C" const OstrelConnectorPlugin* ostrel_connector_plugin();
//
// returning a static record. The service reads abi_version before anything else and refuses a
// library built against another version of BaseConnector (its layout and virtual functions are
// the ABI). create() returns a new connector with the default configuration; the service owns it
// and deletes it while the library is still loaded. Build plug-ins with the same compiler and
// standard library as the service. examples/connector_plugin is a complete one.
#include "watcher/connectors/connector.h"

// Raise whenever BaseConnector, ConnectorConfig or ConnectorItem change shape.
#define OSTREL_CONNECTOR_ABI_VERSION 1

extern "C" {

struct OstrelConnectorPlugin {
  int abi_version;
  ostrel::BaseConnector* (*create)();
};

typedef const OstrelConnectorPlugin* (*OstrelConnectorPluginEntry)();

}  // extern "C"

#define OSTREL_CONNECTOR_PLUGIN_ENTRY "ostrel_connector_plugin"
