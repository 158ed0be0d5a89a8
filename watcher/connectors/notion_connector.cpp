/*
 * Reads rows from Notion databases through its REST API. connect() checks the token against the
 * users/me endpoint. fetch() then reads each configured database: it first retrieves the schema to
 * find checkbox columns, then pages through a query that optionally asks for at least one
 * unchecked box. Every request goes through call(), which adds the bearer and version headers and
 * uses the retry policy. Per-database last good rows and the last error sit under mutex_, and
 * network calls run outside that lock.
 */
#include "watcher/connectors/notion_connector.h"

#include <cctype>
#include <cstdio>
#include <set>

#include "core/log.h"
#include "watcher/connectors/oauth_token.h"

namespace ostrel {

namespace {

constexpr const char* kNotionVersion = "2022-06-28";
constexpr int kMaxPages = 100;  // a service that always says has_more cannot keep us forever

// Concatenates the plain_text of each rich-text element. Anything that is not an array gives "".
std::string plain_text(const ojson& parts) {
  std::string text;
  if (!parts.is_array()) return text;
  for (const auto& part : parts) {
    if (part.is_object()) text += json_string(part, "plain_text");
  }
  return text;
}

// "HTTP 401: API token is invalid." from Notion's error object, or the transport's error.
std::string error_text(const HttpResponse& reply) {
  // Transport failures report the client's error text, since there is no status to show.
  if (reply.failure != HttpFailure::none) return reply.error;
  std::string text = "HTTP " + std::to_string(reply.status);
  auto json = parse_json(reply.body);
  if (json && json->is_object()) {
    std::string message = json_string(*json, "message");
    if (!message.empty()) return text + ": " + message;
  }
  // Without a JSON message this falls back to the status and its reason phrase, e.g. "HTTP 502 Bad
  // Gateway", or "HTTP 502" when there is no reason.
  return reply.reason.empty() ? text : text + " " + reply.reason;
}

// The delay is shown in seconds with one decimal: 1500 ms gives "1.5".
std::string one_decimal(std::chrono::milliseconds delay) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(delay.count()) / 1000.0);
  return buffer;
}

// The id is normalised first, so an entered address still yields a bare id for the path segment.
std::string percent_path(const std::string& id) { return percent_encode(notion_database_id(id)); }

}  // namespace

// Query and fragment are cut off first, so hex digits in them are never taken as the id.
std::string notion_database_id(const std::string& entered) {
  std::string text = entered.substr(0, entered.find_first_of("?#"));
  // The last run of 32 hex digits (dashes between them allowed, as in the API's own form).
  std::string best;
  std::string run;
  auto is_hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  // The "/" appended at the end flushes a run that reaches the end of the text.
  for (char c : text + "/") {
    if (is_hex(c)) {
      run += c;
    } else if (c == '-' && !run.empty() && run.size() < 32) {
      continue;
    } else {
      // Only the last 32 digits of a long run are kept. A title made of hex letters joined by a
      // dash, such as "Cafe-" followed by 32 digits, forms a 36-digit run, and its last 32 are the
      // id. When no run reaches 32, the input is returned whole.
      if (run.size() >= 32) best = run.substr(run.size() - 32);
      run.clear();
    }
  }
  return best.empty() ? entered : best;
}

NotionConnector::NotionConnector(ConnectorConfig config, std::string api_url, RetryPolicy retry)
    : BaseConnector(std::move(config)), api_url_(std::move(api_url)), retry_(std::move(retry)) {
  // A logging callback is installed only when the caller gave none, so a callback passed in is
  // kept.
  if (!retry_.on_retry) {
    retry_.on_retry = [](const HttpResponse&, std::chrono::milliseconds delay) {
      log_warning("Notion API rate limited, retrying in " + one_decimal(delay) + "s");
    };
  }
}

ojson NotionConnector::config_schema() const {
  return {{"type", "object"},
          {"required", {"token"}},
          {"properties",
           {{"token",
             {{"type", "string"},
              {"title", "Integration token"},
              {"format", "password"},
              {"description", "Create one at notion.so/my-integrations"}}},
            {"database_ids",
             {{"type", "array"},
              {"items", {{"type", "string"}}},
              {"title", "Database IDs"},
              {"description", "Notion database IDs or URLs (one per line)"}}},
            {"checkbox_filter",
             {{"type", "boolean"},
              {"title", "Only show incomplete items"},
              {"default", true},
              {"description", "Only show items where at least one checkbox is unchecked"}}}}}};
}

// The token is read from the current settings on every call rather than being stored.
std::string NotionConnector::token() const {
  return json_string(config().filter_rules, "token");
}

std::string NotionConnector::last_error() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

// Each request builds its own HttpClient. The timeout is 30 s and the reply body is capped at 8 <<
// 20 = 8,388,608 bytes. Content-Type is sent only when there is a body.
HttpResponse NotionConnector::call(const std::string& token, const std::string& method,
                                   const std::string& target, const std::string& body) const {
  HttpRequest request;
  request.method = method;
  request.target = target;
  request.headers = {{"Authorization", "Bearer " + token},
                     {"Notion-Version", kNotionVersion},
                     {"Accept", "application/json"}};
  if (!body.empty()) request.headers.push_back({"Content-Type", "application/json"});
  request.body = body;
  request.timeout = std::chrono::seconds(30);
  request.max_body = 8u << 20;
  return HttpClient(api_url_).send_with_retry(request, retry_);
}

// An empty token fails without any request. A non-2xx reply or a body that is not a JSON object
// fails with error_text. A missing name falls back to "your integration".
NotionConnector::TokenCheck NotionConnector::check_token(const std::string& token) const {
  TokenCheck check;
  if (token.empty()) {
    check.error = "No token set";
    return check;
  }
  HttpResponse reply = call(token, "GET", "/v1/users/me");
  auto json = reply.ok() ? parse_json(reply.body) : std::nullopt;
  if (!json || !json->is_object()) {
    check.error = error_text(reply);
    return check;
  }
  check.ok = true;
  check.bot_name = json_string(*json, "name", "your integration");
  return check;
}

// Only one search page of up to 100 results is read. error is written only on failure; a reply
// without a results array gives an empty list with no error.
std::vector<NotionConnector::Database> NotionConnector::shared_databases(const std::string& token,
                                                                       std::string& error) const {
  std::vector<Database> found;
  ojson query = {{"filter", {{"property", "object"}, {"value", "database"}}}, {"page_size", 100}};
  HttpResponse reply = call(token, "POST", "/v1/search", dump_message(query));
  auto json = reply.ok() ? parse_json(reply.body) : std::nullopt;
  if (!json || !json->is_object()) {
    error = error_text(reply);
    return found;
  }
  auto results = json->find("results");
  if (results == json->end() || !results->is_array()) return found;
  for (const auto& db : *results) {
    if (!db.is_object() || json_string(db, "object") != "database") continue;
    std::string title = plain_text(db.value("title", ojson::array()));
    found.push_back({notion_database_id(json_string(db, "id")), title.empty() ? "Untitled" : title,
                     json_string(db, "url")});
  }
  return found;
}

// The token check runs before the lock is taken, so mutex_ is never held during the request. An
// empty token returns false without touching last_error_.
bool NotionConnector::connect() {
  std::string t = token();
  if (t.empty()) {
    set_connected(false);
    return false;
  }
  TokenCheck check = check_token(t);
  std::lock_guard lock(mutex_);
  if (!check.ok) {
    last_error_ = check.error;
    log_error("Notion connector: failed to connect: " + check.error);
    set_connected(false);
    return false;
  }
  last_error_.clear();
  log_info("Notion connector: connected");
  set_connected(true);
  return true;
}

void NotionConnector::disconnect() {
  BaseConnector::disconnect();
}

// A database without any checkbox column gives no rows and still counts as read, whether or not
// the filter is on.
bool NotionConnector::read_database(const std::string& id, std::vector<ConnectorItem>& rows,
                                    std::string& error) {
  const std::string t = token();
  HttpResponse reply = call(t, "GET", "/v1/databases/" + percent_path(id));
  auto database = reply.ok() ? parse_json(reply.body) : std::nullopt;
  if (!database || !database->is_object()) {
    error = error_text(reply);
    log_error("Notion connector: cannot retrieve database " + id + ": " + error);
    return false;
  }
  std::string title = plain_text(database->value("title", ojson::array()));
  if (title.empty()) title = "Untitled";
  std::vector<std::string> checkboxes;
  auto properties = database->find("properties");
  if (properties != database->end() && properties->is_object()) {
    for (auto p = properties->begin(); p != properties->end(); ++p) {
      if (p->is_object() && json_string(*p, "type") == "checkbox") checkboxes.push_back(p.key());
    }
  }
  if (checkboxes.empty()) {
    log_info("Notion connector: no checkbox properties in database '" + title + "'");
    return true;
  }
  ojson query = ojson::object();
  // One "equals false" condition per checkbox column, joined by "or", keeps rows where at least
  // one box is unchecked. With the filter off, the query has no filter and every row is returned.
  if (json_bool(config().filter_rules, "checkbox_filter", true)) {
    ojson any = ojson::array();
    for (const auto& name : checkboxes) {
      any.push_back({{"property", name}, {"checkbox", {{"equals", false}}}});
    }
    query["filter"] = {{"or", any}};
  }
  std::set<std::string> cursors_seen;
  for (int page = 0; page < kMaxPages; ++page) {
    HttpResponse answer = call(t, "POST", "/v1/databases/" + percent_path(id) + "/query",
                               dump_message(query));
    auto json = answer.ok() ? parse_json(answer.body) : std::nullopt;
    if (!json || !json->is_object()) {
      error = error_text(answer);
      log_error("Notion connector: query failed for " + id + ": " + error);
      return false;
    }
    auto results = json->find("results");
    if (results != json->end() && results->is_array()) {
      for (const auto& row : *results) {
        if (!row.is_object()) continue;
        ConnectorItem item;
        item.id = json_string(row, "id");
        item.source = "notion";
        auto props = row.find("properties");
        if (props != row.end() && props->is_object()) {
          for (const auto& prop : *props) {
            // The title is the text of the first title-type property that has any text.
            if (!prop.is_object() || json_string(prop, "type") != "title") continue;
            std::string text = plain_text(prop.value("title", ojson::array()));
            if (!text.empty()) {
              item.title = text;
              break;
            }
          }
        }
        if (item.title.empty()) item.title = "Untitled";
        item.metadata = {{"database_id", notion_database_id(id)},
                         {"database_title", title},
                         {"url", json_string(row, "url")},
                         {"created_time", json_string(row, "created_time")},
                         {"last_edited_time", json_string(row, "last_edited_time")}};
        rows.push_back(std::move(item));
      }
    }
    std::string next = json_string(*json, "next_cursor");
    // Paging stops when has_more is false, when the cursor is empty, or when a cursor comes back a
    // second time. After kMaxPages pages it also returns true, with the rows read so far.
    if (!json_bool(*json, "has_more", false) || next.empty() || !cursors_seen.insert(next).second) {
      return true;
    }
    query["start_cursor"] = next;
  }
  return true;
}

// Returns nothing while not connected. Ids that are not strings, or are empty, are skipped.
std::vector<ConnectorItem> NotionConnector::fetch() {
  std::vector<ConnectorItem> items;
  if (!is_connected()) return items;
  std::vector<std::string> ids;
  auto list = config().filter_rules.find("database_ids");
  if (list != config().filter_rules.end() && list->is_array()) {
    for (const auto& id : *list) {
      if (id.is_string() && !id.get<std::string>().empty()) ids.push_back(id.get<std::string>());
    }
  }
  std::string first_error;
  for (const auto& id : ids) {
    std::vector<ConnectorItem> rows;
    std::string error;
    bool whole = read_database(id, rows, error);
    // The lock is taken only after the database has been read, so no request runs under it.
    std::lock_guard lock(mutex_);
    if (whole) {
      last_rows_[id] = rows;
    } else {
      if (first_error.empty()) first_error = "database " + id + ": " + error;
      // A failed read shows the rows of the last good one, not a shorter list.
      auto kept = last_rows_.find(id);
      // When a read fails and there are no earlier good rows for that id, the rows read before the
      // failure are used.
      if (kept != last_rows_.end()) rows = kept->second;
    }
    items.insert(items.end(), rows.begin(), rows.end());
  }
  std::lock_guard lock(mutex_);
  // Only the first failing database is reported, and a fetch in which every database was read
  // clears the error.
  last_error_ = first_error;
  return items;
}

// Reads back the metadata keys that read_database wrote; title becomes name.
ojson notion_dashboard_entry(const ConnectorItem& item) {
  return {{"name", item.title},
          {"url", json_string(item.metadata, "url")},
          {"database_title", json_string(item.metadata, "database_title")},
          {"created_time", json_string(item.metadata, "created_time")},
          {"last_edited_time", json_string(item.metadata, "last_edited_time")}};
}

}  // namespace ostrel
