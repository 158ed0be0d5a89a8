/*
 * Tests the photos connector against a scripted recognizer and a temporary pictures folder.
 * ScriptedRecognizer returns fixed lines per file name, reports any other file as unreadable, and
 * counts its calls. The fixture writes small files with a chosen age. The tests check which
 * pictures become items, the limit on pictures read, the newest-first order and the log line, and
 * one test runs the platform recognizer on a real picture from testdata.
 */
#include "watcher/connectors/photos_connector.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Lines per file name; counts its calls.
class ScriptedRecognizer : public TextRecognizer {
 public:
  bool available(std::string&) override { return true; }
  std::vector<RecognizedLine> recognize(const fs::path& image, std::string& error) override {
    ++calls;
    // Matched by file name only, so the script works for any folder.
    auto it = lines.find(image.filename().string());
    if (it == lines.end()) {
      error = "unreadable";
      return {};
    }
    return it->second;
  }
  std::map<std::string, std::vector<RecognizedLine>> lines;
  int calls = 0;
};

class PhotosTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "pictures-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Writes a tiny file and sets its modification time age hours in the past. The content is not an
  // image, and the scripted recognizer never reads it.
  fs::path picture(const std::string& name, std::chrono::hours age = std::chrono::hours(0)) {
    std::ofstream(dir_ / name) << "img";
    fs::last_write_time(dir_ / name, fs::file_time_type::clock::now() - age);
    return dir_ / name;
  }
  fs::path dir_;
};

TEST_F(PhotosTest, RecognisedLinesBecomeItemsAboveThresholdAndLength) {
  ScriptedRecognizer recognizer;
  recognizer.lines["note.png"] = {{"  Whiteboard: ship the release on Friday", 0.9},
                                  {"smudge", 0.2},
                                  {"ask Dana about the budget", 0.7}};
  recognizer.lines["short.jpg"] = {{"OK 12", 0.99}};
  recognizer.lines["faint.png"] = {{"a long line read with low confidence", 0.3}};
  picture("note.png");
  picture("short.jpg");
  picture("faint.png");
  // Eight days old, which is past the default seven-day window.
  picture("old.png", std::chrono::hours(24 * 8));
  picture("readme.txt");
  PhotosConnector photos(recognizer, dir_);
  ASSERT_TRUE(photos.connect());

  testing::internal::CaptureStderr();
  auto items = photos.fetch_and_filter();
  std::string log = testing::internal::GetCapturedStderr();
  // Only note.png remains. short.jpg gives "OK 12", which is 5 bytes and under the 10-byte
  // minimum. faint.png's one line has confidence 0.3, under 0.5. old.png is outside the window,
  // and readme.txt is not an image. The 0.2 line is dropped from the note.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, (dir_ / "note.png").string());
  EXPECT_EQ(items[0].title, "Whiteboard: ship the release on Friday");
  EXPECT_EQ(items[0].content, "Whiteboard: ship the release on Friday\nask Dana about the budget");
  EXPECT_EQ(items[0].source, "photos");
  EXPECT_EQ(items[0].metadata["ocr_line_count"], 2);
  EXPECT_EQ(items[0].metadata["filename"], "note.png");
  // Three scanned means note, short and faint; old.png is not listed.
  EXPECT_NE(log.find("Photos connector: found 1 photos with text from 3 scanned"),
            std::string::npos)
      << log;

  // A wider window takes the old picture in; a lower threshold the faint one.
  photos.mutable_config().filter_rules = {{"scan_days", 10}, {"confidence_threshold", 0.25}};
  testing::internal::CaptureStderr();
  items = photos.fetch();
  testing::internal::GetCapturedStderr();
  // faint.png now passes, since 0.3 ≥ 0.25. old.png is listed but has no scripted lines, so it
  // gives no text.
  EXPECT_EQ(items.size(), 2u);
  EXPECT_EQ(photos.recent_images().size(), 4u);
}

TEST_F(PhotosTest, ReadsAtMostFiftyPicturesNewestFirst) {
  ScriptedRecognizer recognizer;
  // Ages of 0 to 59 hours all lie within seven days, so all 60 are listed, but only 50 are read.
  // None has scripted lines, so none becomes an item.
  for (int i = 0; i < 60; ++i) picture("p" + std::to_string(i) + ".png", std::chrono::hours(i));
  PhotosConnector photos(recognizer, dir_);
  photos.connect();
  testing::internal::CaptureStderr();
  photos.fetch();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(recognizer.calls, 50);
  EXPECT_NE(log.find("found 0 photos with text from 60 scanned"), std::string::npos);
  EXPECT_EQ(photos.recent_images().front().filename(), "p0.png");
}

TEST(TextRecognizer, ReadsAPhotographedNote) {
  // Needs a working platform recognizer; the test fails rather than skips when none is available.
  auto recognizer = make_text_recognizer();
  std::string why;
  ASSERT_TRUE(recognizer->available(why)) << why;
  std::string tmpl = (fs::temp_directory_path() / "pictures-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  fs::copy_file(fs::path(OSTREL_SOURCE_DIR_FOR_TESTS) / "watcher/connectors/testdata/note.png",
                dir / "note.png");
  PhotosConnector photos(*recognizer, dir);
  ASSERT_TRUE(photos.connect());
  testing::internal::CaptureStderr();
  auto items = photos.fetch();
  testing::internal::GetCapturedStderr();
  fs::remove_all(dir);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].title, "Call the bank today");
  EXPECT_EQ(items[0].metadata["ocr_line_count"], 2);
  EXPECT_EQ(items[0].content, "Call the bank today\nBuy milk and bread");

  std::string error;
  // A missing file yields no lines and a non-empty error.
  EXPECT_TRUE(recognizer->recognize(dir / "missing.png", error).empty());
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace ostrel
