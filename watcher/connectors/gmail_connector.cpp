/*
 * Talks to the Gmail REST API for one account. A stored OAuth token is loaded lazily, refreshed
 * when close to expiry and written back. With no usable token, connect starts a browser consent on
 * a background thread. fetch lists messages matching a query built from the filter rules and loads
 * each one in full. filter and mark_imported use the kImportedLabel label, created on demand, to
 * drop items already imported and tag new ones. mutex_ guards the token, last error, last good
 * list, sign-in thread and on_signed_in callback; network waits happen outside it.
 */
#include "watcher/connectors/gmail_connector.h"

#include <cstdio>

#include "core/log.h"
#include "watcher/connectors/gmail_message.h"
#include "watcher/connectors/oauth_flow.h"

namespace ostrel {

namespace {

// Tokens expiring within two minutes are refreshed ahead of time.
constexpr std::chrono::seconds kRefreshMargin{120};

// Milliseconds become seconds with one decimal, so 1500 ms gives "1.5".
std::string one_decimal(std::chrono::milliseconds delay) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", static_cast<double>(delay.count()) / 1000.0);
  return buffer;
}

// A transport failure returns its own error text. Otherwise the status is used, with the JSON
// error.message when there is one ("HTTP 403: message"), else the reason phrase ("HTTP 403
// Forbidden"), else the bare status.
std::string error_text(const HttpResponse& reply) {
  if (reply.failure != HttpFailure::none) return reply.error;
  std::string text = "HTTP " + std::to_string(reply.status);
  auto json = parse_json(reply.body);
  if (json && json->is_object()) {
    auto error = json->find("error");
    if (error != json->end() && error->is_object()) {
      std::string message = json_string(*error, "message");
      if (!message.empty()) return text + ": " + message;
    }
  }
  return reply.reason.empty() ? text : text + " " + reply.reason;
}

// A missing or non-array key gives an empty list; non-string and empty entries are dropped.
std::vector<std::string> string_list(const ojson& rules, const char* key) {
  std::vector<std::string> out;
  auto it = rules.find(key);
  if (it == rules.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (v.is_string() && !v.get<std::string>().empty()) out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

GmailConnector::GmailConnector(ConnectorConfig config, GmailOptions options)
    : BaseConnector(std::move(config)), options_(std::move(options)) {
  // The default rate-limit logger is installed only when the caller gave none.
  if (!options_.retry.on_retry) {
    options_.retry.on_retry = [](const HttpResponse&, std::chrono::milliseconds delay) {
      log_warning("Gmail API rate limited, retrying in " + one_decimal(delay) + "s");
    };
  }
}

// Joins any sign-in thread, which captures this, before the connector goes away.
GmailConnector::~GmailConnector() { wait_for_sign_in(); }

void GmailConnector::set_on_signed_in(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  options_.on_signed_in = std::move(fn);
}

// The thread is moved out under the lock and joined outside it, since the thread itself takes
// mutex_ while finishing.
void GmailConnector::wait_for_sign_in() {
  std::thread finished;
  {
    std::lock_guard lock(mutex_);
    finished = std::move(sign_in_);
  }
  if (finished.joinable()) finished.join();
}

ojson GmailConnector::config_schema() const {
  return {{"type", "object"},
          {"properties",
           {{"import_starred",
             {{"type", "boolean"},
              {"title", "Import starred emails"},
              {"default", true},
              {"description", "Import emails you've starred in Gmail"}}},
            {"labels",
             {{"type", "array"},
              {"items", {{"type", "string"}}},
              {"title", "Import from labels"},
              {"description", "Gmail label names to import from (e.g. 'Ostrel/Queue')"}}},
            {"archive_after_import",
             {{"type", "boolean"},
              {"title", "Archive after import"},
              {"default", false},
              {"description", "Remove from inbox after importing"}}},
            {"max_results",
             {{"type", "integer"},
              {"title", "Max emails per fetch"},
              {"default", 20},
              {"description", "Maximum number of emails to import per cycle"}}}}}};
}

void GmailConnector::set_error(const std::string& text) {
  std::lock_guard lock(mutex_);
  last_error_ = text;
}

std::string GmailConnector::last_error() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

std::string GmailConnector::sign_in_state() const {
  // A sign-in in progress takes precedence over whether a token is held.
  if (signing_in_) return "signing_in";
  std::lock_guard lock(mutex_);
  return token_ ? "signed_in" : "signed_out";
}

// Reads the token file on first use; returns an empty string whenever no usable token exists.
std::string GmailConnector::access_token() {
  std::unique_lock lock(mutex_);
  if (!token_) {
    std::string error;
    token_ = read_token_file(options_.token_file, error);
    if (!error.empty()) log_warning("Gmail connector: invalid token file: " + error);
  }
  if (!token_) return "";
  if (token_->expires_within(kRefreshMargin)) {
    // A token close to expiry that cannot be refreshed is dropped, so the next connect starts a
    // sign-in.
    if (token_->refresh_token.empty()) {
      token_.reset();
      return "";
    }
    StoredToken refreshed = *token_;
    lock.unlock();  // the refresh may wait on the network
    // A copy of the retry policy with its own logger, so API calls keep their rate-limit message.
    RetryPolicy retry = options_.retry;
    retry.on_retry = [](const HttpResponse& answer, std::chrono::milliseconds delay) {
      log_warning("Gmail token refresh failed, retrying in " + one_decimal(delay) +
                  "s: " + (answer.failure == HttpFailure::none ? "HTTP " + std::to_string(answer.status) : answer.error));
    };
    auto error = refresh_token(refreshed, retry);
    lock.lock();
    // A failed refresh clears the token, so the next connect asks for a sign-in.
    if (error) {
      log_error("Gmail connector: token refresh failed: " + *error);
      last_error_ = "Token refresh failed: " + *error;
      token_.reset();
      return "";
    }
    token_ = refreshed;
    // Written back, so the next start does not refresh again (and keeps a rotated refresh token).
    if (auto write_error = write_token_file(options_.token_file, *token_)) {
      log_error("Gmail connector: cannot store the refreshed token: " + *write_error);
    }
  }
  return token_->access_token;
}

// The credentials are read before locking; if they are missing, the problem is recorded as the
// last error and no thread starts.
void GmailConnector::start_sign_in() {
  std::string error;
  auto client = read_oauth_client(options_.credentials_file, error);
  if (!client) {
    log_error("Gmail connector: " + error);
    set_error(error);
    return;
  }
  std::lock_guard lock(mutex_);
  // Only one sign-in at a time, and only one per configuration change: on_config_changed sets
  // sign_in_allowed_ again, so repeated connects without a save do not reopen the browser.
  if (signing_in_ || !sign_in_allowed_) return;
  // The earlier thread must be joined before reassigning, because assigning over a joinable
  // std::thread terminates the program.
  if (sign_in_.joinable()) sign_in_.join();  // an earlier sign-in that has ended
  sign_in_allowed_ = false;
  signing_in_ = true;
  ConsentOptions consent{*client, {kGmailScope}, options_.sign_in_time_limit, options_.open_url};
  log_info("Gmail connector: waiting for sign-in in the browser");
  sign_in_ = std::thread([this, consent] {
    ConsentOutcome outcome = run_consent(consent);
    std::optional<std::string> write_error;
    // The token file is written before the lock is taken.
    if (outcome.token) write_error = write_token_file(options_.token_file, *outcome.token);
    {
      std::lock_guard lock(mutex_);
      if (!outcome.token) {
        last_error_ = "OAuth flow failed: " + outcome.error;
        log_error("Gmail connector: OAuth flow failed: " + outcome.error);
      } else if (write_error) {
        last_error_ = "Cannot store the token: " + *write_error;
        log_error("Gmail connector: cannot store the token: " + *write_error);
        // The token is still used in memory although it could not be saved.
        token_ = outcome.token;
      } else {
        last_error_.clear();
        token_ = outcome.token;
        log_info("Gmail connector: signed in");
      }
    }
    // Cleared before the callback runs, so a connect made from the callback does not see a sign-in
    // in progress.
    signing_in_ = false;
    std::function<void()> told;
    {
      std::lock_guard lock(mutex_);
      told = options_.on_signed_in;
    }
    // The callback runs only after a successful sign-in, outside the lock.
    if (outcome.token && told) told();
  });
}

bool GmailConnector::connect() {
  // While a sign-in is running, connect reports failure without starting another.
  if (signing_in_) {
    set_connected(false);
    return false;
  }
  std::string token = access_token();
  if (token.empty()) {
    set_connected(false);
    start_sign_in();
    return false;
  }
  // A profile request checks that the token works.
  HttpResponse reply = call("GET", "/gmail/v1/users/me/profile");
  if (!reply.ok()) {
    std::string why = error_text(reply);
    log_error("Gmail connector: Failed to build Gmail service: " + why);
    set_error("Cannot reach Gmail: " + why);
    // A 401 drops the token; a new sign-in then waits for the next configuration save.
    if (reply.status == 401) {
      std::lock_guard lock(mutex_);
      token_.reset();  // revoked: sign in again after the next save
    }
    set_connected(false);
    return false;
  }
  set_error("");
  log_info("Gmail connector: connected");
  set_connected(true);
  return true;
}

void GmailConnector::disconnect() { BaseConnector::disconnect(); }

void GmailConnector::on_config_changed(const ConnectorConfig& config) {
  BaseConnector::on_config_changed(config);
  std::lock_guard lock(mutex_);
  sign_in_allowed_ = true;
}

// Each request gets its token through access_token, so any call may trigger a refresh; replies are
// limited to 16 MiB and requests to 30 seconds.
HttpResponse GmailConnector::call(const std::string& method, const std::string& target,
                                  const std::string& body) {
  HttpRequest request;
  request.method = method;
  request.target = target;
  request.headers = {{"Authorization", "Bearer " + access_token()}, {"Accept", "application/json"}};
  if (!body.empty()) request.headers.push_back({"Content-Type", "application/json"});
  request.body = body;
  request.timeout = std::chrono::seconds(30);
  request.max_body = 16u << 20;
  return HttpClient(options_.api_url).send_with_retry(request, options_.retry);
}

std::vector<ConnectorItem> GmailConnector::fetch() {
  std::vector<ConnectorItem> items;
  if (!is_connected()) return items;
  const ojson& rules = config().filter_rules;
  std::string query =
      gmail_query(json_bool(rules, "import_starred", true), string_list(rules, "labels"));
  // An empty query from gmail_query means nothing is fetched.
  if (query.empty()) return items;
  // The configured count is clamped to 1..500, so 0 becomes 1 and 1000 becomes 500.
  long long max_results = std::clamp<long long>(json_int(rules, "max_results", 20), 1, 500);
  HttpResponse listed = call("GET", "/gmail/v1/users/me/messages?q=" + percent_encode(query) +
                                        "&maxResults=" + std::to_string(max_results));
  auto json = listed.ok() ? parse_json(listed.body) : std::nullopt;
  // On a failed listing, the last successful list is returned so a passing outage does not empty
  // the results.
  if (!json || !json->is_object()) {
    std::string why = error_text(listed);
    log_error("Gmail connector: fetch failed: " + why);
    set_error("Fetch failed: " + why);
    std::lock_guard lock(mutex_);
    return last_good_;
  }
  auto messages = json->find("messages");
  if (messages != json->end() && messages->is_array()) {
    for (const auto& m : *messages) {
      std::string id = m.is_object() ? json_string(m, "id") : "";
      // Messages without an id are skipped, and a failed message fetch is logged and skipped
      // rather than failing the whole fetch.
      if (id.empty()) continue;
      HttpResponse full =
          call("GET", "/gmail/v1/users/me/messages/" + percent_encode(id) + "?format=full");
      auto message = full.ok() ? parse_json(full.body) : std::nullopt;
      if (!message || !message->is_object()) {
        log_error("Gmail connector: failed to fetch message " + id + ": " + error_text(full));
        continue;
      }
      items.push_back(gmail_item(*message));
    }
  }
  // Success clears the error and keeps a copy of the result for later failures.
  std::lock_guard lock(mutex_);
  last_error_.clear();
  last_good_ = items;
  return items;
}

// Lists the labels on every call and returns the id of the label with exactly this name, creating
// the label if it is missing; nullopt on any failure.
std::optional<std::string> GmailConnector::ensure_label(const std::string& label_name) {
  HttpResponse listed = call("GET", "/gmail/v1/users/me/labels");
  auto json = listed.ok() ? parse_json(listed.body) : std::nullopt;
  if (!json || !json->is_object()) {
    log_error("Gmail connector: failed to ensure label '" + label_name + "': " + error_text(listed));
    return std::nullopt;
  }
  auto labels = json->find("labels");
  if (labels != json->end() && labels->is_array()) {
    for (const auto& l : *labels) {
      if (l.is_object() && json_string(l, "name") == label_name) return json_string(l, "id");
    }
  }
  ojson create = {{"name", label_name},
                  {"labelListVisibility", "labelShow"},
                  {"messageListVisibility", "show"}};
  HttpResponse created = call("POST", "/gmail/v1/users/me/labels", dump_message(create));
  auto made = created.ok() ? parse_json(created.body) : std::nullopt;
  // A created label without an id counts as a failure.
  if (!made || !made->is_object() || json_string(*made, "id").empty()) {
    log_error("Gmail connector: failed to ensure label '" + label_name + "': " +
              error_text(created));
    return std::nullopt;
  }
  return json_string(*made, "id");
}

// Drops items whose metadata label_ids contain the imported label's id; if the label cannot be
// ensured, every item passes unchanged.
std::vector<ConnectorItem> GmailConnector::filter(std::vector<ConnectorItem> items) {
  if (items.empty() || !is_connected()) return items;
  auto label = ensure_label(kImportedLabel);
  if (!label) return items;
  std::vector<ConnectorItem> kept;
  for (auto& item : items) {
    bool imported = false;
    auto ids = item.metadata.find("label_ids");
    if (ids != item.metadata.end() && ids->is_array()) {
      // Non-string label ids are ignored.
      for (const auto& id : *ids) imported = imported || (id.is_string() && id == *label);
    }
    if (!imported) kept.push_back(std::move(item));
  }
  return kept;
}

bool GmailConnector::mark_imported(const std::string& message_id) {
  if (!is_connected()) return false;
  auto label = ensure_label(kImportedLabel);
  if (!label) return false;
  ojson change = {{"addLabelIds", {*label}}, {"removeLabelIds", ojson::array()}};
  // With archive_after_import, INBOX is removed in the same change that adds the label.
  if (json_bool(config().filter_rules, "archive_after_import", false)) {
    change["removeLabelIds"].push_back("INBOX");
  }
  HttpResponse reply = call("POST",
                            "/gmail/v1/users/me/messages/" + percent_encode(message_id) + "/modify",
                            dump_message(change));
  // Returns false after logging when the modify request fails.
  if (!reply.ok()) {
    log_error("Gmail connector: failed to mark message " + message_id +
              " as imported: " + error_text(reply));
    return false;
  }
  return true;
}

}  // namespace ostrel
