#pragma once
// Open rows of the user's Notion databases: every row in which at least one checkbox column is
// unchecked (or every row, when the checkbox filter is off). Read only.
//
// Settings (filter_rules): token (secret), database_ids, checkbox_filter. The API's address comes
// from the watcher's configuration so tests can point it at a local fake.
//
// Thread safety: configuration from the event loop, fetches from a worker; the connector's own
// state (client, last rows, last error) is under its lock.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/http_client.h"
#include "watcher/connectors/connector.h"

namespace ostrel {

inline constexpr const char* kNotionApiUrl = "https://api.notion.com";

class NotionConnector : public BaseConnector {
 public:
  explicit NotionConnector(ConnectorConfig config = {}, std::string api_url = kNotionApiUrl,
                           RetryPolicy retry = {});

  std::string name() const override { return "notion"; }
  std::string display_name() const override { return "Notion"; }
  ojson config_schema() const override;
  // Only with a token: without one there is nothing to try.
  bool configured() const override { return !token().empty(); }

  bool connect() override;
  std::vector<ConnectorItem> fetch() override;
  void disconnect() override;

  // What went wrong last (connect or fetch), "" when the last attempt went well.
  std::string last_error() const;

  struct TokenCheck {
    bool ok = false;
    std::string bot_name;  // the integration's name, when ok
    std::string error;
  };
  // Asks Notion who `token` belongs to.
  TokenCheck check_token(const std::string& token) const;

  struct Database {
    std::string id;
    std::string title;
    std::string url;
  };
  // The databases shared with the integration of `token` (first page of Notion's search); the
  // error text on failure.
  std::vector<Database> shared_databases(const std::string& token, std::string& error) const;

 private:
  std::string token() const;
  // The rows of one database; false (and rows read so far) when it could not be read whole.
  bool read_database(const std::string& id, std::vector<ConnectorItem>& rows, std::string& error);
  HttpResponse call(const std::string& token, const std::string& method, const std::string& target,
                    const std::string& body = "") const;

  std::string api_url_;
  RetryPolicy retry_;
  mutable std::mutex mutex_;
  std::string last_error_;
  std::map<std::string, std::vector<ConnectorItem>> last_rows_;  // database id -> last good rows
};

// The database id in what the user entered: an id as it stands, or the id inside a database's
// web address (the page invites both); anything else unchanged.
std::string notion_database_id(const std::string& entered);

// The push entry of one item: name, url, database_title, created_time, last_edited_time.
ojson notion_dashboard_entry(const ConnectorItem& item);

}  // namespace ostrel
