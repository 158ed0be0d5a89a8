/*
 * Gives each test its own folder in the system temp directory, named by process id, suite and
 * test, emptied before the test and removed after it; put writes a file and dir makes a folder
 * below it, creating parents as needed.
 */
#pragma once
// A scratch folder per test, and a quick way to put files in it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace ostrel {
namespace fs = std::filesystem;
}  // namespace ostrel

namespace ostrel::testing_support {

namespace fs = std::filesystem;

class ScratchDir : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() / ("detector-" + std::to_string(::getpid()) + "-" +
                                         info->test_suite_name() + "-" + info->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    // Owner rights go back on the root first, so remove_all can still empty it after a test took
    // them away; errors are ignored.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  fs::path put(const fs::path& rel, const std::string& text = "") {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  fs::path dir(const fs::path& rel) {
    fs::create_directories(root_ / rel);
    return root_ / rel;
  }

  fs::path root_;
};

}  // namespace ostrel::testing_support
