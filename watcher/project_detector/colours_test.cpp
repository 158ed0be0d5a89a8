/*
 * Checks colour normalising, the saturation order, reading a workspace file's colour, and
 * brand-colour detection over small repositories written into a scratch folder.
 */
#include "watcher/project_detector/colours.h"

#include <algorithm>

#include "watcher/project_detector/detector_test_util.h"

namespace ostrel {
namespace {

using Colours = testing_support::ScratchDir;
using List = std::vector<std::string>;

TEST(ColourText, Normalises) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {" DeepPink ", "ff1493"},    {"#ff1493", "ff1493"},    {"FF1493", "ff1493"},
      {"  #F19 ", "ff1199"},       {"#12345", std::nullopt}, {"notacolour", std::nullopt},
      {"", std::nullopt},          {"   ", std::nullopt},    {"##fff", std::nullopt},
      {"RebeccaPurple", "663399"}, {"grey", "808080"},       {"lightslategrey", "778899"},
      {"aqua", "00ffff"},          {"fuchsia", "ff00ff"},    {"transparent", std::nullopt},
      {"yellowgreen", "9acd32"},   {"aliceblue", "f0f8ff"},
  };
  // "transparent" is a CSS name but gives no colour here. "##fff" fails because only one "#" is
  // stripped, and "#12345" has neither three nor six digits.
  for (const auto& [text, expected] : cases) EXPECT_EQ(normalise_colour(text), expected) << text;
}

TEST(ColourText, SaturationOrder) {
  List colours = {"808080", "ff0000", "800000", "0000ff", "ffffff", "000000", "ff8080"};
  sort_by_saturation(colours);
  ASSERT_EQ(colours.size(), 7u);
  // Fully saturated, darker first; then half; then the greys, darker first.
  EXPECT_EQ(colours[0], "800000");
  // ff0000 and 0000ff tie on both saturation and maximum, so either order is accepted.
  EXPECT_TRUE((colours[1] == "ff0000" && colours[2] == "0000ff") ||
              (colours[1] == "0000ff" && colours[2] == "ff0000"));
  EXPECT_EQ(colours[3], "ff8080");
  // The greys all have saturation 0 and sort by their largest component: 0, 128, 255.
  EXPECT_EQ((List{colours[4], colours[5], colours[6]}), (List{"000000", "808080", "ffffff"}));
}

TEST_F(Colours, WorkspaceColour) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  // Each case overwrites the same file. The second falls back to the title-bar colour because
  // "#zz" is unusable, and the file with a comment line gives nothing.
  const Case cases[] = {
      {R"({"settings":{"peacock.color":"deeppink"}})", "ff1493"},
      {R"({"settings":{"peacock.color":"#zz","workbench.colorCustomizations":)"
       R"({"titleBar.activeBackground":"#00ff00"}}})",
       "00ff00"},
      {R"({"settings":{"workbench.colorCustomizations":{"titleBar.activeBackground":"nope"}}})",
       std::nullopt},
      {R"({"folders":[]})", std::nullopt},
      {R"({"settings":[]})", std::nullopt},
      {"// comment\n{\"settings\":{\"peacock.color\":\"red\"}}", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const auto& c : cases) {
    put("repo/r.code-workspace", c.text);
    EXPECT_EQ(get_workspace_colour(root_ / "repo", "r.code-workspace"), c.expected) << c.text;
  }
  EXPECT_EQ(get_workspace_colour(root_ / "repo", std::nullopt), std::nullopt);
  EXPECT_EQ(get_workspace_colour(root_ / "repo", "gone.code-workspace"), std::nullopt);
}

TEST_F(Colours, DetectsBrandColours) {
  put("repo/styles/site.css",
      ":root {\n  --brand: #00f;\n  --color-primary-500: #1d4ed8;\n"
      "  --Accent-x : Teal;\n  --other: #123456;\n}\n");
  put("repo/package.json", R"({"name":"x","color":"#808080","brandColor": "nope!"})");
  put("repo/tailwind.config.js",
      "module.exports = { theme: { colors: { primary: '#ff0000', brand: { 500: '#111111' } } } }");
  // accent sits five objects below the top and is read, while brand six below is not. The value
  // under "brandColours" is skipped because colour-named keys are not entered, and "title_colour"
  // gives navy.
  put("repo/config.json", R"({"theme":{"a":{"b":{"c":{"d":{"accent":"#00ff00"}}}}},)"
                          R"("deep":{"a":{"b":{"c":{"d":{"e":{"brand":"#ffff00"}}}}}},)"
                          R"("brandColours":{"primary":"#abcdef"},"title_colour":"navy"})");
  put("repo/settings.json", "not json");
  put("repo/node_modules/lib/theme.css", "--primary:#ff00ff");
  put("repo/bad.css", "\xff\xfe --brand: #00ffff");
  auto colours = detect_project_colours(root_ / "repo");
  // ff00ff comes from node_modules, which the stylesheet walk does not skip. Missing are --other,
  // "nope!", the nested tailwind brand, settings.json, and bad.css, whose bytes are not valid
  // UTF-8.
  List expected = {"ff0000", "00ff00", "0000ff", "ff00ff", "000080", "1d4ed8", "008080", "808080"};
  std::sort(expected.begin(), expected.end());
  List sorted = colours;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, expected);
  // Fully saturated, the darkest first; then less saturated; grey last.
  ASSERT_EQ(colours.size(), expected.size());
  List darkest = {colours[0], colours[1]};
  std::sort(darkest.begin(), darkest.end());
  // 000080 and 008080 are fully saturated with the smallest maximum, 128.
  EXPECT_EQ(darkest, (List{"000080", "008080"}));
  // 1d4ed8 has saturation (216 − 29) / 216 ≈ 0.87, so it falls after the four fully saturated
  // colours with maximum 255.
  EXPECT_EQ(colours[6], "1d4ed8");
  EXPECT_EQ(colours[7], "808080");
}

TEST_F(Colours, StylesheetBeforeGreyPackageColour) {
  put("repo/a.css", "--brand: #00f");
  put("repo/package.json", R"({"color": "#808080"})");
  EXPECT_EQ(detect_project_colours(root_ / "repo"), (List{"0000ff", "808080"}));
  // A folder with none of the scanned files gives an empty list.
  EXPECT_EQ(detect_project_colours(dir("empty")), List{});
}

}  // namespace
}  // namespace ostrel
