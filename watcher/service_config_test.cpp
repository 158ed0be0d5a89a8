/*
 * Tests ServiceConfig against real files in a temporary folder: merging a file with the defaults,
 * the order and mode of what a save writes, the handling of broken, linked and unwritable files,
 * and how the inbox settings and the load error follow edits made to the file outside the service.
 * Each test builds its own ServiceConfig and calls load() before anything else, as the service
 * does.
 */
#include "watcher/service_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/file_io.h"
#include "core/paths.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class ServiceConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps test runs in separate processes from sharing or
    // deleting each other's files.
    dir_ = fs::temp_directory_path() / ("config-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    file_ = dir_ / ".varnholt-config.json";
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& text) { std::ofstream(file_) << text; }
  // Walks the object in its stored order, so comparing the result with a list checks the order of
  // keys and not only which keys are there.
  std::vector<std::string> keys(const ojson& o) {
    std::vector<std::string> k;
    for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
    return k;
  }

  fs::path dir_, file_;
};

TEST_F(ServiceConfigTest, OneKeyReplacesItsDefaultAndTheSaveWritesEveryDefault) {
  write(R"({"websocket_port": 9000, "custom": {"a": 1}})");
  // The real home folder is passed because the defaults depend on it, and later tests compare
  // against defaults(home_dir()).
  ServiceConfig config(file_, home_dir());
  config.load();
  EXPECT_EQ(config.get()["websocket_port"], 9000);
  EXPECT_EQ(config.get()["max_depth"], 4);
  // update() returns nullopt when the save succeeded, so a false result here means the file was
  // written.
  ASSERT_FALSE(config.update([](ojson& c) { c["inbox_organisation"] = "flat"; }));
  auto saved = read_json_file(file_);
  ASSERT_TRUE(saved.value);
  // The saved order is the defaults first, then the file's unknown key, then the key the update
  // added; "websocket_port" keeps its default position even though the file set it.
  EXPECT_EQ(
      keys(*saved.value),
      (std::vector<std::string>{"watch_dirs", "output_file", "websocket_port", "debounce_seconds",
                                "max_depth", "periodic_rescan_minutes",
                                "sync_metadata_to_finder_tags", "custom", "inbox_organisation"}));
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // The file was first created by ofstream with the process's usual mode; the save must leave it
  // at owner-only read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ServiceConfigTest, ABrokenFileGivesDefaultsAndOneErrorLine) {
  // A value nested 200000 levels deep is the second kind of unreadable file; the test expects it
  // to be refused like the cut-off text, with defaults and an error rather than a crash.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  for (const std::string& text : {std::string("{\"websocket_port\": 9000,"),
                                  R"({"websocket_port": 9000, "x": )" + deep + "}"}) {
    write(text);
    ServiceConfig config(file_, home_dir());
    testing::internal::CaptureStderr();
    config.load();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(config.get(), ServiceConfig::defaults(home_dir()));
    EXPECT_NE(err.find("ERROR - Error loading config: "), std::string::npos) << err;
    EXPECT_NE(err.find(", using defaults"), std::string::npos) << err;
    // The broken file stays until the next save replaces it, and a copy of it stays after that.
    EXPECT_NE(err.find("WARNING - Kept the unreadable " + file_.string() + " as "),
              std::string::npos)
        << err;
    // Exactly two lines: the error line and the warning about the kept copy.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    ASSERT_FALSE(config.save());
    // After the save the file holds readable JSON again, while the byte-for-byte copy of the
    // broken text is still beside it.
    EXPECT_TRUE(read_json_file(file_).value);
    std::vector<fs::path> copies;
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path().filename().string().starts_with(".varnholt-config.json.corrupt-"))
        copies.push_back(e.path());
    }
    ASSERT_EQ(copies.size(), 1u);
    std::ifstream in(copies[0]);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
    // Removing the copy lets the second pass of the loop count exactly one copy of its own.
    fs::remove(copies[0]);
  }
}

TEST_F(ServiceConfigTest, ALinkedFileStaysALinkAndItsTargetIsReplaced) {
  fs::create_directories(dir_ / "dotfiles");
  fs::path target = dir_ / "dotfiles" / "varnholt.json";
  std::ofstream(target) << R"({"websocket_port": 9000})";
  // A relative link, resolved from the file's folder; the save must write the target rather than
  // replace the link with a plain file.
  fs::create_symlink("dotfiles/varnholt.json", file_);
  ServiceConfig config(file_, home_dir());
  config.load();
  ASSERT_FALSE(config.update([](ojson& c) { c["open_folder_on_move"] = true; }));
  EXPECT_TRUE(fs::is_symlink(file_));
  auto saved = read_json_file(target);
  ASSERT_TRUE(saved.value);
  EXPECT_EQ((*saved.value)["websocket_port"], 9000);
  EXPECT_EQ((*saved.value)["open_folder_on_move"], true);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mode is checked on the target, since that is the file the save rewrote.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ServiceConfigTest, AFailedSaveIsReportedAndTheChangeStays) {
  // The parent folder does not exist, so the save cannot create the file.
  ServiceConfig config(dir_ / "missing-folder" / "config.json", home_dir());
  config.load();
  auto err = config.update([](ojson& c) { c["open_folder_on_move"] = true; });
  EXPECT_TRUE(err);
  // The change is visible through get() even though the save failed.
  EXPECT_EQ(config.get()["open_folder_on_move"], true);
}

TEST_F(ServiceConfigTest, InboxSettingsFollowTheFileAtOnce) {
  // The temporary folder stands in as home, so nothing from the real home affects the inbox
  // settings.
  ServiceConfig config(file_, dir_);
  config.load();
  // No file: ".*" alone.
  EXPECT_EQ(config.settings()->inbox.organisation, "readiness");
  EXPECT_EQ(config.settings()->inbox.excluded_patterns, std::vector<std::string>{".*"});

  // Written without calling load(): settings() notices the file changed and rereads it; a readable
  // file without the inbox keys gives the InboxSettings defaults, ".*" and "README.md".
  write(R"({"watch_roots": []})");
  EXPECT_EQ(config.settings()->inbox.organisation, "readiness");
  EXPECT_EQ(config.settings()->inbox.excluded_patterns,
            (std::vector<std::string>{".*", "README.md"}));

  write(R"({"inbox_organisation": "roadmap", "inbox_excluded_patterns": ["*.tmp"]})");
  EXPECT_EQ(config.settings()->inbox.organisation, "roadmap");
  EXPECT_EQ(config.settings()->inbox.excluded_patterns, std::vector<std::string>{"*.tmp"});

  // A broken file counts like a missing one: ".*" alone.
  write("{not json");
  EXPECT_EQ(config.settings()->inbox.excluded_patterns, std::vector<std::string>{".*"});

  // A change saved by the service is the file's content too.
  ASSERT_FALSE(config.update([](ojson& c) { c["inbox_organisation"] = "flat"; }));
  EXPECT_EQ(config.settings()->inbox.organisation, "flat");
}

TEST_F(ServiceConfigTest, ABrokenFileIsNamedWithLineAndColumnUntilItIsMendedByHand) {
  write("{\"websocket_port\": 9000,");
  ServiceConfig config(file_, home_dir());
  testing::internal::CaptureStderr();
  config.load();
  std::string err = testing::internal::GetCapturedStderr();
  // The text is 24 characters long, so the parser reports the end of input at column 25.
  EXPECT_NE(err.find(file_.string() + ": line 1, column 25: "), std::string::npos) << err;
  EXPECT_EQ(config.load_error().find(file_.string() + ": line 1, column 25: "), 0u);

  // Mended by hand: read at once, and no error any more.
  write("{\"websocket_port\": 9100}");
  // Only asking for load_error() rereads the mended file; get() then shows its port.
  EXPECT_EQ(config.load_error(), "");
  EXPECT_EQ(config.get()["websocket_port"], 9100);
}

}  // namespace
}  // namespace ostrel
