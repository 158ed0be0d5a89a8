/*
 * Tests check_folder_connectors against a fresh temporary home that holds a Desktop folder, with
 * no watch roots. The first test feeds lists that are wrong either as a list or in one connector,
 * and expects an error with an empty connector list. The second checks how a valid list is
 * rebuilt: which extra keys survive and which are dropped. It also checks that a connector
 * pointing at the filesystem root is stored disabled and reported once.
 */
#include "watcher/folder_connector_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

class FolderConnectorCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/connector_check_XXXXXX";
    // Made canonical so that paths built from home_ compare equal to the resolved paths the
    // checker works with, even if the temporary folder is reached through a link.
    home_ = fs::canonical(mkdtemp(tmpl));
    fs::create_directories(home_ / "Desktop");
  }
  void TearDown() override { fs::remove_all(home_); }
  CheckedConnectors check(const ojson& sent) const {
    return check_folder_connectors(sent, home_, {});
  }
  fs::path home_;
};

TEST_F(FolderConnectorCheck, ListsOfTheWrongShapeAreRefusedWhole) {
  const std::string desktop = (home_ / "Desktop").string();
  ojson too_many = ojson::array();
  // 101 entries, one more than the cap of 100.
  for (int i = 0; i < 101; ++i) too_many.push_back({{"id", std::to_string(i)}});
  // Each case breaks a different rule: wrong list type, list size, entry type, or the type or size
  // of one known key.
  const std::vector<std::pair<std::string, ojson>> cases = {
      {"not a list", {{"id", "x"}}},
      {"null (a value cut for nesting too deeply)", nullptr},
      {"too many", too_many},
      {"not an object", ojson::array({ojson::array({ojson::array()})})},
      {"enabled as text", ojson::array({{{"id", "d"}, {"path", desktop}, {"enabled", "yes"}}})},
      {"path as list", ojson::array({{{"id", "d"}, {"path", {desktop}}}})},
      {"huge label", ojson::array({{{"id", "d"}, {"label", std::string(5000, 'x')}}})},
      {"pattern not text", ojson::array({{{"id", "d"}, {"include_patterns", {"*.pdf", 1}}}})},
      {"nested patterns", ojson::array({{{"id", "d"}, {"exclude_patterns", {{"a"}}}}})},
  };
  for (const auto& [what, sent] : cases) {
    auto checked = check(sent);
    EXPECT_TRUE(checked.error) << what;
    EXPECT_EQ(checked.connectors, ojson::array()) << what;
  }
}

TEST_F(FolderConnectorCheck, ConnectorsAreRebuiltFromTheirKnownKeysAndFlatExtras) {
  const std::string desktop = (home_ / "Desktop").string();
  // colour and order are flat extras and survive. nested and list are not flat and are dropped,
  // which is why the expected dump below lacks them.
  ojson sent = ojson::array({{{"id", "desk"},
                              {"path", desktop},
                              {"recursive", true},
                              {"colour", "blue"},
                              {"order", 2},
                              {"nested", {{"a", {{"b", 1}}}}},
                              {"list", {1, 2}},
                              {"exclude_patterns", {".*", "*.tmp"}}},
                             {{"id", "root"}, {"path", "/"}},
                             {{"id", "new"}, {"label", "New folder"}, {"path", ""}}});
  auto checked = check(sent);
  ASSERT_FALSE(checked.error) << *checked.error;
  EXPECT_EQ(
      dump_message(checked.connectors[0]),
      R"({"id": "desk", "path": ")" + desktop +
          R"(", "recursive": true, "colour": "blue", "order": 2, "exclude_patterns": [".*", "*.tmp"]})");
  // The test expects "/" to break the folder-connector rule with this home and no watch roots, so
  // that entry is stored disabled.
  EXPECT_EQ(checked.connectors[1]["enabled"], false);
  EXPECT_EQ(checked.connectors[2], sent[2]);  // a new connector without a path yet
  ASSERT_EQ(checked.disabled.size(), 1u);
  EXPECT_NE(checked.disabled[0].find("'root' is disabled"), std::string::npos);
}

}  // namespace
}  // namespace ostrel
