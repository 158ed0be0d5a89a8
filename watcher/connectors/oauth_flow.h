#pragma once
// The OAuth 2.0 sign-in of an installed application: the user's browser opens the consent page,
// and the answer comes back to a listener on 127.0.0.1 at a port the system picks.
//
// Guarded the usual ways: PKCE (S256) ties the code to this run, a random `state` must come back
// unchanged, the listener answers exactly one request on its redirect path and is closed after it
// or when the time limit passes, whichever is first. Blocking: run it away from the event loop.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "watcher/connectors/oauth_token.h"

namespace ostrel {

// `bytes` random bytes as unpadded base64url text.
std::string random_url_token(std::size_t bytes);
// base64url(SHA-256(verifier)) without padding.
std::string pkce_challenge(const std::string& verifier);
std::string base64url(const std::string& bytes);

struct ConsentOptions {
  OAuthClient client;
  std::vector<std::string> scopes;
  std::chrono::milliseconds time_limit{std::chrono::minutes(5)};
  // Opens the consent page in the user's browser; an error text when it could not.
  std::function<std::optional<std::string>(const std::string& url)> open_url;
};

struct ConsentOutcome {
  std::optional<StoredToken> token;  // set on success
  std::string error;
};

ConsentOutcome run_consent(const ConsentOptions& options);

}  // namespace ostrel
