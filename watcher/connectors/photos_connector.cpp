/*
 * Turns recently added pictures into items by recognising the text in them. fetch lists image
 * files under the pictures folder modified within scan_days, newest first. It then reads text from
 * at most kMaxImagesRead of them through the shared recognizer and keeps each picture whose
 * trimmed text reaches kMinTextLength bytes. Both settings are read from filter_rules on every
 * call, so a configuration change takes effect on the next fetch. connect must succeed first,
 * because fetch returns nothing while the connector is not connected.
 */
#include "watcher/connectors/photos_connector.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <system_error>

#include "core/log.h"
#include "core/utf8_text.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxImagesRead = 50;  // recognition takes a noticeable time per picture
// Listing stops once this many pictures are found.
constexpr std::size_t kMaxImagesListed = 5000;
// Measured in bytes of trimmed text.
constexpr std::size_t kMinTextLength = 10;
constexpr std::size_t kMaxTitleChars = 80;

// Compared against the lower-cased extension, so ".JPG" matches too.
const std::set<std::string> kImageExtensions = {".png", ".jpg", ".jpeg", ".tif", ".tiff",
                                                ".bmp", ".gif", ".webp", ".pnm"};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

PhotosConnector::PhotosConnector(TextRecognizer& recognizer, fs::path pictures)
    : recognizer_(recognizer), pictures_(std::move(pictures)) {
  // These defaults match those in config_schema and the fallbacks used when a key is missing.
  mutable_config().filter_rules = {{"scan_days", 7}, {"confidence_threshold", 0.5}};
}

ojson PhotosConnector::config_schema() const {
  return ojson::parse(R"json({
    "type": "object",
    "properties": {
      "scan_days": {"type": "integer", "title": "Days to look back", "default": 7,
                    "description": "Pictures added to Pictures within this many days are read"},
      "confidence_threshold": {"type": "number", "title": "Lowest confidence", "default": 0.5,
                               "description": "Text lines recognised with less confidence are left out (0 to 1)"}
    }
  })json");
}

bool PhotosConnector::connect() {
  std::string why;
  if (recognizer_.available(why)) {
    set_connected(true);
    log_info("Photos connector: connected (text recognition available)");
  } else {
    set_connected(false);
    log_warning("Photos connector: text recognition unavailable: " + why);
  }
  return is_connected();
}

std::vector<fs::path> PhotosConnector::recent_images() const {
  // scan_days may be fractional: 7 gives 7 × 86400 = 604800 seconds before now, and 0.5 gives
  // twelve hours.
  const double days = json_number(config().filter_rules, "scan_days", 7);
  const auto since =
      fs::file_time_type::clock::now() - std::chrono::duration_cast<fs::file_time_type::duration>(
                                             std::chrono::duration<double>(days * 86400));
  std::vector<std::pair<fs::file_time_type, fs::path>> found;
  std::error_code ec;
  // skip_permission_denied and the error code keep an unreadable folder from throwing. An error
  // ends the walk with whatever was found so far.
  fs::recursive_directory_iterator it(pictures_, fs::directory_options::skip_permission_denied, ec);
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (found.size() >= kMaxImagesListed) break;
    const std::string name = it->path().filename().string();
    // Hidden files are skipped, and hidden folders are not entered at all.
    if (name.starts_with(".")) {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(ec) ||
        !kImageExtensions.contains(lower(it->path().extension().string())))
      continue;
    const auto modified = it->last_write_time(ec);
    // A picture whose time cannot be read is left out.
    if (!ec && modified >= since) found.emplace_back(modified, it->path());
  }
  // Largest time first, so the newest picture leads, and fetch reads the newest ones when more are
  // listed than it reads.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> images;
  for (auto& [time, path] : found) images.push_back(std::move(path));
  return images;
}

std::string PhotosConnector::read_text(const fs::path& image) const {
  const double threshold = json_number(config().filter_rules, "confidence_threshold", 0.5);
  std::string error;
  std::string text;
  try {
    // Lines under the threshold are dropped, and the rest are joined with newlines in the order
    // the recognizer gives them.
    for (const RecognizedLine& line : recognizer_.recognize(image, error)) {
      if (line.confidence < threshold) continue;
      if (!text.empty()) text += '\n';
      text += line.text;
    }
  } catch (const std::exception& e) {
    error = e.what();
    text.clear();
  }
  if (!error.empty())
    log_message(LogLevel::debug,
                "Photos connector: OCR failed for " + image.string() + ": " + error);
  return text;
}

std::vector<ConnectorItem> PhotosConnector::fetch() {
  std::vector<ConnectorItem> items;
  if (!is_connected()) return items;
  const std::vector<fs::path> images = recent_images();
  // Only the first kMaxImagesRead images are read, but the log line below reports how many were
  // listed.
  for (std::size_t i = 0; i < images.size() && i < kMaxImagesRead; ++i) {
    const std::string text = trim(read_text(images[i]));
    if (text.size() < kMinTextLength) continue;
    ConnectorItem item;
    item.id = images[i].string();
    // The title is the first line, cut to kMaxTitleChars characters by utf8_prefix.
    item.title = utf8_prefix(text.substr(0, text.find('\n')), kMaxTitleChars);
    item.source = name();
    item.content = text;
    item.metadata["path"] = images[i].string();
    item.metadata["filename"] = images[i].filename().string();
    // Counted as newlines plus one, so "A\nB" counts 2.
    item.metadata["ocr_line_count"] = std::count(text.begin(), text.end(), '\n') + 1;
    items.push_back(std::move(item));
  }
  log_info("Photos connector: found " + std::to_string(items.size()) + " photos with text from " +
           std::to_string(images.size()) + " scanned");
  return items;
}

}  // namespace ostrel
