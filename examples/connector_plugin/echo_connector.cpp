// An example connector plug-in: offers one item per line of its `lines` setting. Build it beside
// the service (this folder's CMakeLists.txt), copy echo_connector.so into ~/.ostrel/connectors
// (mode 0644 or stricter, folder 0755 or stricter) and restart the service; it starts disabled
// and is turned on from the dashboard's connector settings.
#include <sstream>

#include "watcher/connectors/plugin_abi.h"

namespace {

class EchoConnector : public ostrel::BaseConnector {
 public:
  std::string name() const override { return "echo"; }
  std::string display_name() const override { return "Echo"; }

  ostrel::ojson config_schema() const override {
    return ostrel::ojson::parse(R"({
      "type": "object",
      "properties": {
        "lines": {"type": "string", "title": "Lines", "description": "One item per line"},
        "secret": {"type": "string", "title": "Secret", "format": "password"}
      }
    })");
  }

  bool connect() override {
    set_connected(true);
    return true;
  }

  std::vector<ostrel::ConnectorItem> fetch() override {
    std::vector<ostrel::ConnectorItem> items;
    if (!is_connected()) return items;
    const auto& rules = config().filter_rules;
    std::istringstream lines(rules.value("lines", std::string()));
    std::string line;
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      ostrel::ConnectorItem item;
      item.id = "echo:" + std::to_string(items.size() + 1);
      item.title = line;
      item.source = name();
      items.push_back(std::move(item));
    }
    return items;
  }
};

ostrel::BaseConnector* create() {
  return new EchoConnector();
}

const OstrelConnectorPlugin kPlugin{OSTREL_CONNECTOR_ABI_VERSION, &create};

}  // namespace

extern "C" __attribute__((visibility("default"))) const OstrelConnectorPlugin*
ostrel_connector_plugin() {
  return &kPlugin;
}
