#pragma once
// The built-in connectors: how each is made. One line per connector in kBuiltInConnectors
// (connector_setup.cpp).
#include <filesystem>
#include <memory>
#include <string>

#include "watcher/connectors/connector.h"
#include "watcher/settings.h"

namespace ostrel {

struct Platform;

// What a built-in connector may need when it is made.
struct ConnectorEnvironment {
  const Platform& platform;
  const WatcherSettings& settings;  // as they were at start-up
};

struct BuiltInConnector {
  const char* name;  // its configuration key is name + "_connector"
  std::shared_ptr<BaseConnector> (*make)(const ConnectorEnvironment& env);
  bool enabled_by_default;
  // Connecting waits on the network (or on the user, for a sign-in): left to the first refresh,
  // which runs on a worker, so start-up never waits for it.
  bool connects_on_worker = false;
};

}  // namespace ostrel
