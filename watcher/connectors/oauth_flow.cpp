/*
 * Runs a browser sign-in using the OAuth authorization-code flow with PKCE and returns the
 * resulting token or an error. run_consent listens on an ephemeral loopback port and builds the
 * authorization URL with a random state and the verifier's challenge, then asks the caller's
 * open_url to show it. wait_for_redirect accepts connections until the first request on "/",
 * checks its state and extracts the code. That code and the verifier are exchanged through
 * request_token. Every wait is bounded by one deadline computed from options.time_limit.
 */
#include "watcher/connectors/oauth_flow.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

namespace ostrel {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor and closes it on reset or destruction; copying is deleted so a descriptor is
// closed only once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Milliseconds left before the deadline, 0 once it has passed and at most 60000, so 90 s left
// gives 60000; callers loop and poll again.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 60'000));
}

// Form decoding: "+" becomes a space and "%2F" becomes "/". A "%" not followed by two hex digits,
// as in "%zz" or a trailing "%4", is copied as it stands.
std::string percent_decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(text[i + 1]) &&
               std::isxdigit(text[i + 2])) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits on "&" and each pair on its first "=": "code=abc&state=x%2By" gives code "abc" and state
// "x+y". A key without "=" maps to "", empty pairs are skipped, and a repeated key keeps its last
// value.
std::map<std::string, std::string> query_fields(const std::string& query) {
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(start, end - start);
    std::size_t eq = pair.find('=');
    if (!pair.empty()) {
      fields[percent_decode(pair.substr(0, eq))] =
          eq == std::string::npos ? "" : percent_decode(pair.substr(eq + 1));
    }
    start = end + 1;
  }
  return fields;
}

// Compares every byte whatever the position of the first difference, so the time taken depends
// only on the length.
bool same_text(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Sends a small HTML page and closes the connection. Statuses other than 200 and 404 are labelled
// Bad Request. MSG_NOSIGNAL turns a peer that has gone away into a send error instead of SIGPIPE,
// and sending simply stops on any error.
void answer(int fd, int status, const std::string& text) {
  std::string body = "<!doctype html><meta charset=utf-8><title>Ostrel</title><p>" + text + "</p>";
  std::string head = "HTTP/1.1 " + std::to_string(status) +
                     (status == 200 ? " OK" : status == 404 ? " Not Found" : " Bad Request") +
                     "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  std::string all = head + body;
  std::size_t sent = 0;
  while (sent < all.size()) {
    ssize_t n = ::send(fd, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
}

// The request target of one HTTP request ("/?code=..."), read within the deadline; "" when none.
std::string read_target(int fd, Clock::time_point deadline) {
  std::string data;
  char buffer[2048];
  // Stops at the end of the headers or at 16384 bytes. Each poll waits at most 5 s and never past
  // the deadline, so a silent client cannot hold the loop.
  while (data.find("\r\n\r\n") == std::string::npos && data.size() < 16384) {
    pollfd p{fd, POLLIN, 0};
    int wait = std::min(remaining_ms(deadline), 5000);
    if (wait <= 0 || ::poll(&p, 1, wait) <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  std::size_t line_end = data.find("\r\n");
  // Only GET requests count; for "GET /?code=x HTTP/1.1" the result is "/?code=x".
  if (line_end == std::string::npos || data.rfind("GET ", 0) != 0) return "";
  std::string line = data.substr(4, line_end - 4);
  std::size_t space = line.find(' ');
  return space == std::string::npos ? line : line.substr(0, space);
}

// Exactly one field is set: code on success, error otherwise.
struct Redirect {
  std::string code;
  std::string error;
};

// Waits for the one request on "/" and checks its state.
Redirect wait_for_redirect(int listener, const std::string& state, Clock::time_point deadline) {
  while (true) {
    pollfd p{listener, POLLIN, 0};
    int wait = remaining_ms(deadline);
    if (wait <= 0) return {"", "no answer from the browser in time"};
    int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    // A timeout or a signal just goes round again; the deadline check at the top ends the wait.
    if (ready <= 0) continue;
    Fd client(::accept(listener, nullptr, nullptr));
    if (client.get() < 0) continue;
    // A request that could not be read yields "", whose path is not "/", so it gets a 404 and the
    // wait goes on.
    std::string target = read_target(client.get(), deadline);
    std::size_t q = target.find('?');
    std::string path = target.substr(0, q);
    if (path != "/") {
      // A browser's side request (an icon): not the redirect, not counted.
      answer(client.get(), 404, "Not found.");
      continue;
    }
    auto fields = query_fields(q == std::string::npos ? "" : target.substr(q + 1));
    // The state is checked before anything else, so an answer with the wrong state is refused even
    // if it carries a code.
    if (!same_text(fields["state"], state)) {
      answer(client.get(), 400, "This sign-in answer was not asked for here. Nothing was signed in.");
      return {"", "the sign-in answer carried the wrong state; refused"};
    }
    if (!fields["error"].empty()) {
      answer(client.get(), 400, "Sign-in was not completed. You can close this tab.");
      return {"", "sign-in was refused: " + fields["error"]};
    }
    if (fields["code"].empty()) {
      answer(client.get(), 400, "The sign-in answer had no code.");
      return {"", "the sign-in answer had no code"};
    }
    answer(client.get(), 200, "Signed in to Ostrel. You can close this tab.");
    // The first request on "/" ends the wait whatever its outcome; later requests are never read.
    return {fields["code"], ""};
  }
}

std::string join(const std::vector<std::string>& parts, const std::string& with) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : with) + p;
  return out;
}

}  // namespace

// Base64url without padding: each 3 bytes give 4 characters, and 1 or 2 leftover bytes give 2 or
// 3. So 48 random bytes give 64 characters, 24 give 32, and a 32-byte SHA-256 digest gives 43.
std::string base64url(const std::string& bytes) {
  static const char* alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
  }
  if (i + 1 == bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
  } else if (i + 2 == bytes.size()) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
  }
  return out;
}

std::string random_url_token(std::size_t bytes) {
  std::string raw(bytes, '\0');
  // A failure of RAND_bytes throws, and run_consent turns that into its error instead of using
  // weak values.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("no random bytes");
  }
  return base64url(raw);
}

// The S256 challenge: SHA-256 of the verifier text, base64url-encoded without padding.
std::string pkce_challenge(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(std::string(reinterpret_cast<char*>(digest), sizeof digest));
}

ConsentOutcome run_consent(const ConsentOptions& options) {
  ConsentOutcome outcome;
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back the chosen one for the
  // redirect URI.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (listener.get() < 0 ||
      ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 4) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    outcome.error = std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
    return outcome;
  }
  const std::string redirect_uri =
      "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  std::string verifier;
  std::string state;
  try {
    verifier = random_url_token(48);
    state = random_url_token(24);
  } catch (const std::exception& e) {
    outcome.error = e.what();
    return outcome;
  }
  const std::string& base = options.client.auth_uri;
  // A base URL that already has a query gets the parameters after "&" rather than a second "?".
  std::string url = base + (base.find('?') == std::string::npos ? "?" : "&") +
                    form_encode({{"response_type", "code"},
                                 {"client_id", options.client.client_id},
                                 {"redirect_uri", redirect_uri},
                                 {"scope", join(options.scopes, " ")},
                                 {"state", state},
                                 {"code_challenge", pkce_challenge(verifier)},
                                 {"code_challenge_method", "S256"},
                                 {"access_type", "offline"},
                                 {"prompt", "consent"}});
  // The deadline starts before the browser is opened, so time spent opening it counts against the
  // limit.
  const auto deadline = Clock::now() + options.time_limit;
  if (!options.open_url) {
    outcome.error = "no way to open the browser";
    return outcome;
  }
  // open_url returns an error text on failure and nothing on success.
  if (auto error = options.open_url(url)) {
    outcome.error = "cannot open the browser: " + *error;
    return outcome;
  }
  Redirect redirect = wait_for_redirect(listener.get(), state, deadline);
  listener.reset();  // one answer only: nobody else reaches the port from here on
  if (!redirect.error.empty()) {
    outcome.error = redirect.error;
    return outcome;
  }
  // The token is prefilled with the client and scopes so that request_token only has to add what
  // the token endpoint returns.
  StoredToken token;
  token.token_uri = options.client.token_uri;
  token.client_id = options.client.client_id;
  token.client_secret = options.client.client_secret;
  token.scopes = options.scopes;
  // The same redirect URI as in the authorization request and the original verifier are sent,
  // which the token endpoint needs to accept the code.
  if (auto error = request_token(options.client.token_uri,
                                 {{"grant_type", "authorization_code"},
                                  {"code", redirect.code},
                                  {"redirect_uri", redirect_uri},
                                  {"client_id", options.client.client_id},
                                  {"client_secret", options.client.client_secret},
                                  {"code_verifier", verifier}},
                                 token)) {
    outcome.error = *error;
    return outcome;
  }
  outcome.token = std::move(token);
  return outcome;
}

}  // namespace ostrel
