// The system's text recognition is not wired yet: the photos connector stays disconnected.
#include "platform/text_recognizer.h"

namespace ostrel {

namespace {

class UnavailableRecognizer : public TextRecognizer {
 public:
  bool available(std::string& why) override {
    why = "the Vision framework is not wired in this build";
    return false;
  }
  std::vector<RecognizedLine> recognize(const std::filesystem::path&, std::string& error) override {
    error = "no text recognition";
    return {};
  }
};

}  // namespace

std::unique_ptr<TextRecognizer> make_text_recognizer() {
  return std::make_unique<UnavailableRecognizer>();
}

}  // namespace ostrel
