#pragma once
// The user's starred Gmail messages, or those under chosen labels, as items; messages marked as
// imported (label "Ostrel/Imported") are left out.
//
// Signing in: the stored token (gmail-token.json) when there is one, refreshed shortly before it
// expires; otherwise the browser sign-in of oauth_flow.h with the user's own OAuth client
// (gmail-credentials.json). The sign-in waits for the user, so it runs on a thread of its own,
// one at a time, and only once per configuration: a connector whose sign-in failed or timed out
// does not open the browser again at every push, only after its settings are saved again.
//
// Thread safety: configuration from the event loop, fetches from a worker; the connector's own
// state is under its lock.
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/http_client.h"
#include "watcher/connectors/connector.h"
#include "watcher/connectors/oauth_token.h"

namespace ostrel {

inline constexpr const char* kGmailApiUrl = "https://gmail.googleapis.com";
inline constexpr const char* kGmailScope = "https://www.googleapis.com/auth/gmail.modify";
inline constexpr const char* kImportedLabel = "Ostrel/Imported";

struct GmailOptions {
  std::filesystem::path credentials_file;  // the user's OAuth client
  std::filesystem::path token_file;        // written by the sign-in, mode 0600
  std::string api_url = kGmailApiUrl;
  std::function<std::optional<std::string>(const std::string& url)> open_url;
  std::chrono::milliseconds sign_in_time_limit{std::chrono::minutes(5)};
  RetryPolicy retry;
  // Told, on the sign-in's own thread, when a sign-in has stored its token.
  std::function<void()> on_signed_in;
};

class GmailConnector : public BaseConnector {
 public:
  GmailConnector(ConnectorConfig config, GmailOptions options);
  ~GmailConnector() override;

  std::string name() const override { return "gmail"; }
  std::string display_name() const override { return "Gmail"; }
  ojson config_schema() const override;

  bool connect() override;
  std::vector<ConnectorItem> fetch() override;
  std::vector<ConnectorItem> filter(std::vector<ConnectorItem> items) override;
  void disconnect() override;
  void on_config_changed(const ConnectorConfig& config) override;

  // Labels the message as imported (and takes it out of the inbox when archive_after_import).
  bool mark_imported(const std::string& message_id);

  // For the settings page: "signed_in", "signing_in" or "signed_out", and the last error.
  std::string sign_in_state() const;
  std::string last_error() const;
  // Replaces GmailOptions::on_signed_in (the service sets it once its registry holds this).
  void set_on_signed_in(std::function<void()> fn);
  // Waits for a running sign-in to end (tests).
  void wait_for_sign_in();

 private:
  // A usable access token, refreshing or loading as needed; "" when there is none.
  std::string access_token();
  void start_sign_in();
  void set_error(const std::string& text);
  HttpResponse call(const std::string& method, const std::string& target,
                    const std::string& body = "");
  std::optional<std::string> ensure_label(const std::string& label_name);

  GmailOptions options_;
  mutable std::mutex mutex_;
  std::optional<StoredToken> token_;
  std::string last_error_;
  std::vector<ConnectorItem> last_good_;  // shown again when a fetch fails
  bool sign_in_allowed_ = true;
  std::atomic<bool> signing_in_{false};
  std::thread sign_in_;
};

}  // namespace ostrel
