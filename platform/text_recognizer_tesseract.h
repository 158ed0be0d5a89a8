#pragma once
// The tesseract backend with the libraries it loads named, so that a test can name one that is not
// there.
#include <memory>
#include <string>

#include "platform/text_recognizer.h"

namespace ostrel {

std::unique_ptr<TextRecognizer> make_tesseract_recognizer(std::string tesseract_library,
                                                          std::string leptonica_library);

}  // namespace ostrel
