/*
 * Turns a request path into bytes and a media type. decode_path unescapes the path, forces a
 * leading slash and refuses backslashes, NUL bytes and '..' segments. load_page_asset then tries
 * the path itself, the path as a folder with index.html, and finally /index.html for paths without
 * an extension. lookup reads each candidate from the built-in GResource bundle or, when a folder
 * is given, from a regular file inside it.
 */
#include "platform/gtk/page_assets.h"

#include <gio/gio.h>

#include <map>
#include <vector>

#include "core/file_io.h"
#include "core/mime.h"
#include "core/paths.h"
#include "core/utf8_text.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnknownType = "application/octet-stream";

std::optional<std::string> decode_path(const std::string& raw) {
  char* decoded = g_uri_unescape_string(raw.c_str(), nullptr);
  if (!decoded) return std::nullopt;
  std::string path = decoded;
  g_free(decoded);
  if (path.empty() || path[0] != '/') path.insert(0, "/");
  // Checked on the decoded text, so an escaped backslash is caught too.
  if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos)
    return std::nullopt;
  // No ".." segments: nothing above the page's root is served.
  for (size_t start = 0; start < path.size();) {
    size_t end = path.find('/', start + 1);
    // Example: for "/a/../b" the loop sees "a", then "..", and refuses the path. For "/" the only
    // segment is empty.
    std::string segment = path.substr(start + 1, end == std::string::npos ? end : end - start - 1);
    if (segment == "..") return std::nullopt;
    if (end == std::string::npos) break;
    start = end;
  }
  return path;
}

GBytes* lookup(const std::string& path, const std::optional<fs::path>& folder) {
  if (!folder) {
    std::string key = std::string(kAssetsResourcePrefix) + path;
    return g_resources_lookup_data(key.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  }
  // relative_path drops the leading slash, which would otherwise make operator/ replace the
  // folder. path_within then rejects anything that still lands outside it.
  fs::path file = *folder / fs::path(path).relative_path();
  if (!path_within(file, *folder)) return nullptr;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return nullptr;
  TextRead read = read_text_file(file, 256u << 20);
  if (!read.ok()) return nullptr;
  return g_bytes_new(read.content.data(), read.content.size());
}

bool has_extension(const std::string& path) {
  size_t slash = path.rfind('/');
  // Only a dot after the last slash counts, so "/v1.2/route" has no extension and still falls back
  // to index.html.
  return path.find('.', slash == std::string::npos ? 0 : slash) != std::string::npos;
}

}  // namespace

std::string mime_type_for(const std::string& file_name) {
  // The web view's own answers: text carries its charset, and a few types differ from the
  // shared table or are not served as such.
  static const std::map<std::string, std::string> own = {
      {".ico", "image/x-icon"}, {".wav", "audio/wav"}, {".htm", kUnknownType},
      {".otf", kUnknownType},   {".md", kUnknownType}, {".xml", kUnknownType},
      {".pdf", kUnknownType},   {".mp4", kUnknownType}};
  auto it = own.find(to_lower_ascii(fs::path(file_name).extension().string()));
  if (it != own.end()) return it->second;
  std::string type = media_type_for_file(file_name);
  if (type.starts_with("text/")) type += "; charset=utf-8";
  return type;
}

std::optional<PageAsset> load_page_asset(const std::string& raw_path,
                                         const std::optional<fs::path>& folder) {
  auto path = decode_path(raw_path);
  if (!path) return std::nullopt;
  std::vector<std::string> tries;
  if (path->back() == '/') {
    tries.push_back(*path + "index.html");
  } else {
    tries.push_back(*path);
    tries.push_back(*path + "/index.html");
  }
  // With no extension, "/projects/acme" tries itself, then "/projects/acme/index.html", then
  // "/index.html". A missing "/x.js" gets no fallback.
  if (!has_extension(*path)) tries.push_back("/index.html");
  for (const auto& candidate : tries) {
    if (GBytes* bytes = lookup(candidate, folder))
      return PageAsset{bytes, mime_type_for(candidate)};
  }
  return std::nullopt;
}

}  // namespace ostrel
