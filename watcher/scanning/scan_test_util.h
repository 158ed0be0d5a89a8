#pragma once
// A throw-away folder tree for the scanning unit tests.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace ostrel::testing {

class TempTree {
 public:
  TempTree() {
    std::string templ = (std::filesystem::temp_directory_path() / "scanning-XXXXXX").string();
    root_ = mkdtemp(templ.data());
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path operator/(const std::string& rel) const { return root_ / rel; }
  // Creates a file (and its folders) with the given content.
  std::filesystem::path file(const std::string& rel, const std::string& content = "") const {
    std::filesystem::path p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << content;
    return p;
  }
  std::filesystem::path dir(const std::string& rel) const {
    std::filesystem::path p = root_ / rel;
    std::filesystem::create_directories(p);
    return p;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace ostrel::testing
