/*
 * Tests the tesseract backend against the libraries on the machine. It checks that tesseract and
 * leptonica are mapped into the process only once recognition is first asked about, and that a
 * missing library or a library without the engine's symbols leaves recognition unavailable. In
 * both of those cases the error names the cause. The first test needs tesseract and its English
 * data installed.
 */
#include "platform/text_recognizer_tesseract.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace ostrel {
namespace {

// /proc/self/maps lists every file mapped into this process, so a library's name shows up there
// once it has been loaded; the first test's checks before available() assume nothing else in the
// test binary has loaded it yet.
bool mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(library) != std::string::npos;
}

TEST(TesseractRecognizer, LoadsTesseractOnlyWhenFirstAsked) {
  auto recognizer = make_text_recognizer();
  EXPECT_FALSE(mapped("libtesseract.so"));
  EXPECT_FALSE(mapped("liblept.so"));
  std::string why;
  ASSERT_TRUE(recognizer->available(why)) << why;
  EXPECT_TRUE(mapped("libtesseract.so"));
}

TEST(TesseractRecognizer, AMissingLibraryLeavesRecognitionUnavailable) {
  // available() and recognize() both report the error kept from the one failed load, so `error`
  // equals `why` word for word.
  auto recognizer = make_tesseract_recognizer("libostrel-absent.so.5", "liblept.so.5");
  std::string why;
  EXPECT_FALSE(recognizer->available(why));
  EXPECT_NE(why.find("libostrel-absent.so.5"), std::string::npos) << why;
  std::string error;
  EXPECT_TRUE(recognizer->recognize("note.png", error).empty());
  EXPECT_EQ(error, why);
}

TEST(TesseractRecognizer, ALibraryWithoutTheEngineIsNotTakenForIt) {
  // libc opens, so the failure comes from the first symbol lookup rather than from dlopen.
  auto recognizer = make_tesseract_recognizer("libc.so.6", "libc.so.6");
  std::string why;
  EXPECT_FALSE(recognizer->available(why));
  EXPECT_NE(why.find("libc.so.6 lacks TessBaseAPICreate"), std::string::npos) << why;
}

}  // namespace
}  // namespace ostrel
