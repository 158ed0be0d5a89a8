#pragma once
// Recorded-shape answers of the web services, from tests/fixtures.
#include <fstream>
#include <sstream>
#include <string>

namespace ostrel::test {

inline std::string fixture(const std::string& relative) {
  std::ifstream in(std::string(OSTREL_FIXTURE_DIR) + "/" + relative);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace ostrel::test
