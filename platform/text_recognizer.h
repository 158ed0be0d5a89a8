#pragma once
// Reading the text in a picture (a photographed note, a screenshot): tesseract here, the system's
// text recognition on macOS.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ostrel {

struct RecognizedLine {
  std::string text;
  double confidence = 0;  // 0 to 1
};

class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;
  // Whether recognition can run (the engine and its language data are there); `why` says why not.
  virtual bool available(std::string& why) = 0;
  // The text lines of the file's first image, in reading order. A file that cannot be loaded gives
  // none and sets `error`. Safe from any thread.
  virtual std::vector<RecognizedLine> recognize(const std::filesystem::path& image,
                                                std::string& error) = 0;
};

// The build's backend (text_recognizer_tesseract.cpp here).
std::unique_ptr<TextRecognizer> make_text_recognizer();

}  // namespace ostrel
