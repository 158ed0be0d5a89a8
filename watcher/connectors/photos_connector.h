#pragma once
// Text in pictures recently added under ~/Pictures (photographed notes, screenshots): each picture
// with enough text is an item. Settings in filter_rules: scan_days (7), confidence_threshold
// (0.5).
#include <filesystem>
#include <string>
#include <vector>

#include "platform/text_recognizer.h"
#include "watcher/connectors/connector.h"

namespace ostrel {

class PhotosConnector : public BaseConnector {
 public:
  // `recognizer` must outlive the connector.
  PhotosConnector(TextRecognizer& recognizer, std::filesystem::path pictures);

  std::string name() const override { return "photos"; }
  std::string display_name() const override { return "Photos"; }
  ojson config_schema() const override;
  bool connect() override;
  std::vector<ConnectorItem> fetch() override;

  // Pictures under the folder modified within scan_days, newest first.
  std::vector<std::filesystem::path> recent_images() const;
  // The lines at or above the threshold, joined by newlines.
  std::string read_text(const std::filesystem::path& image) const;

 private:
  TextRecognizer& recognizer_;
  std::filesystem::path pictures_;
};

}  // namespace ostrel
