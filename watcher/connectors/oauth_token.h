#pragma once
// OAuth 2.0 credentials of an installed application: the client the user registered (read from
// its downloaded JSON file) and the user's stored token (the authorised-user JSON form, so a
// token written by another installation reads too).
//
// The token file holds a secret: it is written whole, atomically, at mode 0600 in a folder of
// mode 0700, and no error text here ever carries a token.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/http_client.h"
#include "core/json.h"

namespace ostrel {

struct OAuthClient {
  std::string client_id;
  std::string client_secret;
  std::string auth_uri = "https://accounts.google.com/o/oauth2/auth";
  std::string token_uri = "https://oauth2.googleapis.com/token";
};

// Reads the client file ({"installed": {...}} or {"web": {...}}); nullopt with `error` set when it
// is missing, unreadable or has no client id.
std::optional<OAuthClient> read_oauth_client(const std::filesystem::path& file, std::string& error);

struct StoredToken {
  std::string access_token;
  std::string refresh_token;
  std::string token_uri;
  std::string client_id;
  std::string client_secret;
  std::vector<std::string> scopes;
  std::optional<std::chrono::system_clock::time_point> expiry;  // none: treated as expired

  ojson to_json() const;
  static std::optional<StoredToken> from_json(const ojson& value);
  // True when the access token is missing or ends within `margin`.
  bool expires_within(std::chrono::seconds margin,
                      std::chrono::system_clock::time_point now =
                          std::chrono::system_clock::now()) const;
};

// nullopt with `error` set when the file is missing (error "") or unreadable (error says why).
std::optional<StoredToken> read_token_file(const std::filesystem::path& file, std::string& error);
// Atomic, 0600; the folder is created at 0700 when missing. An error text, or nullopt.
std::optional<std::string> write_token_file(const std::filesystem::path& file,
                                            const StoredToken& token);

// application/x-www-form-urlencoded pairs.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);
std::string percent_encode(const std::string& text);

// Posts a form to a token endpoint and reads the answer into `token` (access token, expiry, and
// a new refresh token when one comes). Busy answers are tried again as `retry` says. An error text
// (the endpoint's `error` code and description, never the request), or nullopt.
std::optional<std::string> request_token(const std::string& token_uri,
                                         const std::vector<std::pair<std::string, std::string>>& form,
                                         StoredToken& token, const RetryPolicy& retry = {});

// Refreshes `token` with its refresh token. An error text, or nullopt.
std::optional<std::string> refresh_token(StoredToken& token, const RetryPolicy& retry = {});

}  // namespace ostrel
