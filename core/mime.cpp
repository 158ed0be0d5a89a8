/*
 * Maps a file name's extension, lowered to ASCII small letters, to a media type by a linear scan
 * of a fixed table, falling back to a generic binary type.
 */
#include "core/mime.h"

#include <filesystem>
#include <utility>

#include "core/utf8_text.h"

namespace ostrel {

std::string media_type_for_file(std::string_view file_name) {
  // extension() keeps the leading dot and takes only the last one, so "a.tar.gz" gives ".gz",
  // while ".bashrc" gives an empty extension that matches no entry.
  std::string ext = to_lower_ascii(std::filesystem::path(file_name).extension().string());
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain"},
      {".md", "text/markdown"},
      {".xml", "application/xml"},
      {".pdf", "application/pdf"},
      {".wasm", "application/wasm"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/x-wav"},
      {".mp4", "video/mp4"},
  };
  // The first equal entry wins; comparison is exact, so the dot must be part of each key.
  for (const auto& [e, type] : kTypes)
    if (ext == e) return std::string(type);
  return "application/octet-stream";
}

}  // namespace ostrel
