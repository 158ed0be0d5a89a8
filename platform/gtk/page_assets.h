#pragma once
// The page's files for the ostrel:// scheme: from the resource bundle built into the program,
// or from a folder on disk. Paths without a file behind them fall back to index.html, as a
// single-page app expects.
#include <glib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel {

inline constexpr const char* kAssetsResourcePrefix = "/ostrel/app";

struct PageAsset {
  GBytes* bytes = nullptr;  // owned by the caller
  std::string mime_type;
};

// `path` is the request's path ("/", "/assets/app.js"), still percent-encoded.
std::optional<PageAsset> load_page_asset(const std::string& path,
                                         const std::optional<std::filesystem::path>& folder);
std::string mime_type_for(const std::string& file_name);

}  // namespace ostrel
