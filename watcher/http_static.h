#pragma once
// Plain HTTP on the watcher's port: the dashboard build, the marketing pages and "/projects.json".
// Kept free of the HTTP library so it can be tested on its own; watcher/server.cpp does the I/O.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel {

struct HttpRequestInfo {
  std::string method;
  std::string target;  // as received, query string included
  std::string host;    // the Host header
};

struct HttpReply {
  int status = 200;  // 0: answer nothing and close the connection
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
};

struct StaticSite {
  std::filesystem::path dashboard_dir;         // dashboard/.output/public or $OSTREL_DASHBOARD_DIR
  std::filesystem::path marketing_dir;         // <service folder>/marketing
  std::function<std::string()> projects_json;  // the "/projects.json" body
};

// Routes a request that is not a WebSocket upgrade.
HttpReply route_http_request(const HttpRequestInfo& request, const StaticSite& site);

// Serves `path` ("/..." below the folder) from `folder`; `spa_fallback` answers index.html for
// paths that name no file.
HttpReply serve_folder_file(const std::filesystem::path& folder, std::string_view path,
                            bool spa_fallback);

// The MIME type of a file name's extension; "application/octet-stream" when unknown.
std::string mime_type_for(const std::filesystem::path& file);

// A Host header naming this machine's loopback (localhost, 127.0.0.1, [::1]) with `port`.
bool is_allowed_host(std::string_view host, int port);

// The standard reason phrase of a status code.
const char* reason_phrase(int status);

}  // namespace ostrel
