// tesseract with its English data. One engine per call: an engine serves one thread at a time,
// and recognition is rare (a fetch of the photos connector) next to its start-up cost.
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <memory>

#include "platform/text_recognizer.h"

namespace ostrel {

namespace {

struct EngineDeleter {
  void operator()(tesseract::TessBaseAPI* api) const {
    api->End();
    delete api;
  }
};
using Engine = std::unique_ptr<tesseract::TessBaseAPI, EngineDeleter>;

Engine start_engine(std::string& why) {
  Engine api(new tesseract::TessBaseAPI());
  if (api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
    why = "tesseract could not load its English data";
    return nullptr;
  }
  return api;
}

class TesseractRecognizer : public TextRecognizer {
 public:
  bool available(std::string& why) override { return start_engine(why) != nullptr; }

  std::vector<RecognizedLine> recognize(const std::filesystem::path& image,
                                        std::string& error) override {
    std::vector<RecognizedLine> lines;
    Engine api = start_engine(error);
    if (!api) return lines;
    Pix* pix = pixRead(image.c_str());
    if (!pix) {
      error = "not a readable image";
      return lines;
    }
    api->SetPageSegMode(tesseract::PSM_AUTO);
    api->SetImage(pix);
    if (api->Recognize(nullptr) != 0) {
      error = "recognition failed";
      pixDestroy(&pix);
      return lines;
    }
    std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    if (it) {
      do {
        std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        if (!text) continue;
        std::string line(text.get());
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        lines.push_back({line, it->Confidence(tesseract::RIL_TEXTLINE) / 100.0});
      } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    api->Clear();
    pixDestroy(&pix);
    return lines;
  }
};

}  // namespace

std::unique_ptr<TextRecognizer> make_text_recognizer() {
  return std::make_unique<TesseractRecognizer>();
}

}  // namespace ostrel
