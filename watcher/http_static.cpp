/*
 * Answers plain HTTP requests without touching sockets. route_http_request chooses among the
 * projects JSON, a redirect, the marketing folder and the dashboard folder. serve_folder_file
 * resolves the request path inside the chosen folder and reads the file. A reply with status 0
 * tells the caller to answer nothing and close the connection. is_allowed_host and reason_phrase
 * are helpers for the serving loop.
 */
#include "watcher/http_static.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "core/file_io.h"
#include "core/mime.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

HttpReply text_reply(int status, const char* body) {
  HttpReply r;
  r.status = status;
  r.content_type = "text/plain";
  r.body = body;
  return r;
}

// Compares whole path components, so /a/bc is not inside /a/b, which a plain string-prefix test
// would accept.
bool inside(const fs::path& file, const fs::path& folder) {
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (d->empty()) continue;  // a trailing separator
    if (f == file.end() || *f != *d) return false;
  }
  return true;
}

HttpReply file_reply(const fs::path& file, const std::string& content_type) {
  auto read = read_text_file(file);
  if (!read.ok()) {
    HttpReply r;
    r.status = 0;  // the file went away or cannot be read: drop the request
    return r;
  }
  HttpReply r;
  r.content_type = content_type;
  r.body = std::move(read.content);
  return r;
}

}  // namespace

std::string mime_type_for(const fs::path& file) {
  return media_type_for_file(file.string());
}

HttpReply serve_folder_file(const fs::path& folder, std::string_view path, bool spa_fallback) {
  std::string rel(path);
  // The folder root maps to index.html. Leading slashes are then stripped so the path joins below
  // the folder.
  if (rel.empty() || rel == "/") rel = "/index.html";
  while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  // A NUL byte is refused before the path reaches any filesystem call.
  if (rel.find('\0') != std::string::npos) return text_reply(400, "Bad Request");
  std::error_code ec;
  // weakly_canonical resolves ".." and links in the existing part of the path, so the containment
  // check sees where the request really leads.
  fs::path root = fs::weakly_canonical(folder, ec);
  if (ec) return text_reply(400, "Bad Request");
  fs::path resolved = fs::weakly_canonical(folder / rel, ec);
  if (ec) return text_reply(400, "Bad Request");
  // For example, "/../secret" resolves beside the folder rather than in it, and gets 403.
  if (!inside(resolved, root)) return text_reply(403, "Forbidden");
  if (fs::is_regular_file(resolved, ec)) return file_reply(resolved, mime_type_for(resolved));
  // Only the dashboard uses the fallback: unknown paths get index.html so client-side routes load,
  // while a missing marketing file gets 404.
  if (spa_fallback && fs::is_regular_file(root / "index.html", ec))
    return file_reply(root / "index.html", "text/html; charset=utf-8");
  return text_reply(404, "Not Found");
}

HttpReply route_http_request(const HttpRequestInfo& request, const StaticSite& site) {
  const std::string& path = request.target;
  if (path == "/projects.json") {
    HttpReply r;
    r.content_type = "application/json";
    r.body = site.projects_json ? site.projects_json() : "{}";
    return r;
  }
  if (path == "/new" || path == "/new/") {
    HttpReply r;
    r.status = 301;
    r.headers.emplace_back("Location", "/");
    return r;
  }
  // The trailing slash in the prefix keeps "/marketingx" out. substr(10) drops "/marketing":
  // "/marketing/a.css" becomes "/a.css", and "/marketing" becomes "", which serves index.html.
  if (path == "/marketing" || path.rfind("/marketing/", 0) == 0)
    return serve_folder_file(site.marketing_dir, std::string_view(path).substr(10), false);
  return serve_folder_file(site.dashboard_dir, path, true);
}

bool is_allowed_host(std::string_view host_header, int port) {
  std::string host(host_header);
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string p = ":" + std::to_string(port);
  // Exact match after lowercasing, so a Host without the port, or with any other port, is refused.
  for (const char* name : {"localhost", "127.0.0.1", "[::1]"}) {
    if (host == std::string(name) + p) return true;
  }
  return false;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
  }
  // A status not listed gets an empty phrase.
  return "";
}

}  // namespace ostrel
