#pragma once
// Files anywhere under the home folder that match the user's search: by name, or (search_contents)
// through the index's raw query. Settings in filter_rules: query, path_restriction,
// search_contents, excluded_extensions, exclude_paths.
#include <memory>
#include <mutex>

#include "platform/file_search.h"
#include "watcher/connectors/connector.h"

namespace ostrel {

class SpotlightConnector : public BaseConnector {
 public:
  // Searches with `search`, which must outlive the connector; or with `owned` when given.
  explicit SpotlightConnector(FileSearch& search, std::unique_ptr<FileSearch> owned = nullptr);

  std::string name() const override { return "spotlight"; }
  std::string display_name() const override { return "Spotlight"; }
  ojson config_schema() const override;
  bool configured() const override { return !query().empty(); }

  bool connect() override;
  std::vector<ConnectorItem> fetch() override;
  // Drops excluded extensions, then excluded resolved paths.
  std::vector<ConnectorItem> filter(std::vector<ConnectorItem> items) override;

  std::string query() const;
  std::string path_restriction() const;
  bool search_contents() const;

 private:
  std::unique_ptr<FileSearch> owned_;
  FileSearch& search_;
};

// A fetched item as a dashboard entry: name, path, is_dir, size, modified_time, is_excluded
// (`excluded_patterns` on the name), search_backend.
ojson spotlight_entry(const ConnectorItem& item, const std::vector<std::string>& excluded_patterns);

}  // namespace ostrel
