// Plug-ins for the loader's tests, one library per TEST_PLUGIN_KIND: a good one, one built for
// another ABI version, one whose connector cannot be made, one without the entry point.
#include <stdexcept>

#include "watcher/connectors/plugin_abi.h"

namespace {

class TestConnector : public ostrel::BaseConnector {
 public:
  std::string name() const override { return TEST_PLUGIN_NAME; }
  std::string display_name() const override { return "Test " TEST_PLUGIN_NAME; }
  bool connect() override {
    set_connected(true);
    return true;
  }
  std::vector<ostrel::ConnectorItem> fetch() override {
    if (config().filter_rules.value("throw", false)) throw std::runtime_error("source is down");
    return {{"1", "one", name(), "", ostrel::ojson::object()}};
  }
};

ostrel::BaseConnector* create() {
#if TEST_PLUGIN_KIND == 2
  throw std::runtime_error("cannot start");
#else
  return new TestConnector();
#endif
}

#if TEST_PLUGIN_KIND == 1
const OstrelConnectorPlugin kPlugin{OSTREL_CONNECTOR_ABI_VERSION + 1, &create};
#else
const OstrelConnectorPlugin kPlugin{OSTREL_CONNECTOR_ABI_VERSION, &create};
#endif

}  // namespace

#if TEST_PLUGIN_KIND != 3
extern "C" __attribute__((visibility("default"))) const OstrelConnectorPlugin*
ostrel_connector_plugin() {
  return &kPlugin;
}
#else
extern "C" __attribute__((visibility("default"))) int something_else() {
  return kPlugin.abi_version;
}
#endif
