/*
 * Reads and writes the application's OAuth credentials and talks to the token endpoint. The client
 * comes from its downloaded JSON file. The user's token is converted to and from the
 * authorised-user JSON form and saved by write_token_file through an atomic owner-only write.
 * request_token posts a form and copies the answer into a StoredToken, and refresh_token builds
 * the refresh form for it. A refresh token or scope missing from an answer leaves the stored one
 * in place. Error texts are built from file names, read errors, HTTP statuses and the endpoint's
 * error fields.
 */
#include "watcher/connectors/oauth_token.h"

#include <sys/stat.h>

#include <cctype>

#include "core/file_io.h"
#include "core/time_text.h"

namespace ostrel {

namespace {

using std::chrono::system_clock;

// Writes the expiry to whole seconds and replaces a trailing "+00:00" with "Z". Any other text is
// kept as utc_timestamp_text gives it.
std::string expiry_text(system_clock::time_point t) {
  std::string text = utc_timestamp_text(std::chrono::time_point_cast<std::chrono::seconds>(t));
  if (text.size() > 6 && text.ends_with("+00:00")) text = text.substr(0, text.size() - 6) + "Z";
  return text;
}

}  // namespace

std::optional<OAuthClient> read_oauth_client(const std::filesystem::path& file, std::string& error) {
  TextRead read = read_text_file(file, 1 << 20);
  if (read.missing) {
    error = "OAuth credentials file not found at " + file.string() +
            ". Download from Google Cloud Console.";
    return std::nullopt;
  }
  if (!read.ok()) {
    error = "cannot read " + file.string() + ": " + read.error;
    return std::nullopt;
  }
  std::string parse_error;
  auto json = parse_json(read.content, &parse_error);
  const ojson* section = nullptr;
  if (json && json->is_object()) {
    // "installed" is tried before "web", so a file holding both uses the installed client. A key
    // whose value is not an object is passed over.
    for (const char* key : {"installed", "web"}) {
      auto it = json->find(key);
      if (it != json->end() && it->is_object()) {
        section = &*it;
        break;
      }
    }
  }
  // The file is refused when neither section is found or the found one has an empty client_id,
  // whatever else it holds.
  if (!section || json_string(*section, "client_id").empty()) {
    error = file.string() + " holds no OAuth client (expected an \"installed\" client id)";
    return std::nullopt;
  }
  OAuthClient client;
  client.client_id = json_string(*section, "client_id");
  client.client_secret = json_string(*section, "client_secret");
  // A missing auth_uri or token_uri keeps the default from OAuthClient.
  client.auth_uri = json_string(*section, "auth_uri", client.auth_uri);
  client.token_uri = json_string(*section, "token_uri", client.token_uri);
  return client;
}

ojson StoredToken::to_json() const {
  ojson out = ojson::object();
  out["token"] = access_token;
  out["refresh_token"] = refresh_token;
  out["token_uri"] = token_uri;
  out["client_id"] = client_id;
  out["client_secret"] = client_secret;
  out["scopes"] = scopes;
  // A token without an expiry writes no "expiry" key, and from_json then leaves the expiry empty
  // again.
  if (expiry) out["expiry"] = expiry_text(*expiry);
  return out;
}

std::optional<StoredToken> StoredToken::from_json(const ojson& value) {
  if (!value.is_object()) return std::nullopt;
  StoredToken t;
  t.access_token = json_string(value, "token");
  t.refresh_token = json_string(value, "refresh_token");
  t.token_uri = json_string(value, "token_uri");
  t.client_id = json_string(value, "client_id");
  t.client_secret = json_string(value, "client_secret");
  auto scopes = value.find("scopes");
  if (scopes != value.end() && scopes->is_array()) {
    for (const auto& s : *scopes) {
      if (s.is_string()) t.scopes.push_back(s.get<std::string>());
    }
  }
  std::string expiry = json_string(value, "expiry");
  // An empty expiry text leaves expiry unset, which expires_within treats as expired.
  if (!expiry.empty()) t.expiry = parse_utc_timestamp(expiry);
  // A record with neither an access token nor a refresh token is refused; either one is enough.
  if (t.access_token.empty() && t.refresh_token.empty()) return std::nullopt;
  return t;
}

// Example: with the expiry one minute ahead and a 2 minute margin, expiry minus margin lies one
// minute in the past, so this gives true. With a 10 s margin it lies 50 s ahead, so this gives
// false.
bool StoredToken::expires_within(std::chrono::seconds margin, system_clock::time_point now) const {
  if (access_token.empty() || !expiry) return true;
  return *expiry - margin <= now;
}

std::optional<StoredToken> read_token_file(const std::filesystem::path& file, std::string& error) {
  // Cleared first so that a missing file returns with an empty error, which callers can tell apart
  // from an unreadable or malformed file.
  error.clear();
  TextRead read = read_text_file(file, 1 << 20);
  if (read.missing) return std::nullopt;
  if (!read.ok()) {
    error = read.error;
    return std::nullopt;
  }
  auto json = parse_json(read.content);
  auto token = json ? StoredToken::from_json(*json) : std::nullopt;
  if (!token) error = file.string() + " is not a stored token";
  return token;
}

std::optional<std::string> write_token_file(const std::filesystem::path& file,
                                            const StoredToken& token) {
  std::error_code ec;
  std::filesystem::path folder = file.parent_path();
  // Only a folder created here is set to 0700; an existing folder keeps its mode.
  if (!std::filesystem::exists(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    if (ec) return "cannot create " + folder.string() + ": " + ec.message();
    ::chmod(folder.c_str(), 0700);
  }
  return write_file_atomic(file, dump_file_json(token.to_json()), FileSecrecy::owner_only);
}

// Keeps letters, digits, '-', '.', '_' and '~', and writes every other byte as %XY in upper-case
// hex. Example: a space is 0x20, so c >> 4 gives '2' and c & 15 gives '0', making "%20". Each byte
// of a multibyte UTF-8 character is encoded on its own.
std::string percent_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Names and values are both encoded, and pairs are joined by '&' in the order given. An empty list
// gives "".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += percent_encode(name) + "=" + percent_encode(value);
  }
  return out;
}

std::optional<std::string> request_token(
    const std::string& token_uri, const std::vector<std::pair<std::string, std::string>>& form,
    StoredToken& token, const RetryPolicy& retry) {
  HttpRequest request;
  request.method = "POST";
  request.target = token_uri;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                     {"Accept", "application/json"}};
  request.body = form_encode(form);
  request.timeout = std::chrono::seconds(30);
  request.max_body = 1 << 20;
  HttpResponse reply = HttpClient().send_with_retry(request, retry);
  // A transport failure is reported before the body is looked at.
  if (reply.failure != HttpFailure::none) return "token endpoint unreachable: " + reply.error;
  auto json = parse_json(reply.body);
  // A refusal, a body that is not JSON, or JSON that is not an object all end here. The endpoint's
  // error code and description are added only when the body was an object.
  if (!reply.ok() || !json || !json->is_object()) {
    std::string why = "HTTP " + std::to_string(reply.status);
    if (json && json->is_object()) {
      std::string code = json_string(*json, "error");
      std::string text = json_string(*json, "error_description");
      if (!code.empty()) why += ": " + code;
      if (!text.empty()) why += " (" + text + ")";
    }
    return "token request refused: " + why;
  }
  std::string access = json_string(*json, "access_token");
  if (access.empty()) return std::string("token request answered without an access token");
  token.access_token = access;
  // Without expires_in, the token is taken to last 3600 seconds from now.
  long long expires_in = json_int(*json, "expires_in", 3600);
  token.expiry = system_clock::now() + std::chrono::seconds(expires_in);
  std::string refresh = json_string(*json, "refresh_token");
  // An answer without a refresh token keeps the one already held.
  if (!refresh.empty()) token.refresh_token = refresh;
  std::string scope = json_string(*json, "scope");
  // A scope answer replaces the whole list. It is split on single spaces with empty pieces
  // skipped, so "a  b" gives ["a", "b"].
  if (!scope.empty()) {
    token.scopes.clear();
    std::size_t start = 0;
    while (start < scope.size()) {
      std::size_t end = scope.find(' ', start);
      if (end == std::string::npos) end = scope.size();
      if (end > start) token.scopes.push_back(scope.substr(start, end - start));
      start = end + 1;
    }
  }
  return std::nullopt;
}

std::optional<std::string> refresh_token(StoredToken& token, const RetryPolicy& retry) {
  if (token.refresh_token.empty()) return std::string("no refresh token");
  // A token stored without a token_uri uses the default of OAuthClient.
  std::string uri = token.token_uri.empty() ? OAuthClient{}.token_uri : token.token_uri;
  return request_token(uri,
                       {{"grant_type", "refresh_token"},
                        {"refresh_token", token.refresh_token},
                        {"client_id", token.client_id},
                        {"client_secret", token.client_secret}},
                       token, retry);
}

}  // namespace ostrel
