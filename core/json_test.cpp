/*
 * Checks the JSON text forms, UTF-8 replacement, parse failures, the depth and value limits of
 * files and messages, file reads and typed access. It also checks config merging and error
 * descriptions from core/config.h. Nested inputs of 200,000 levels confirm that over-deep values
 * are refused or cut while parsing rather than built.
 */
#include "core/json.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/config.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

TEST(Json, MessageFormUsesSpacedSeparatorsAndKeepsOrder) {
  ojson v = {{"type", "update"}, {"timestamp", "t"}, {"a", {1, 2}}, {"o", {{"z", nullptr}}}};
  EXPECT_EQ(dump_message(v),
            R"({"type": "update", "timestamp": "t", "a": [1, 2], "o": {"z": null}})");
  EXPECT_EQ(dump_message(ojson::object()), "{}");
  EXPECT_EQ(dump_message(ojson::array()), "[]");
}

TEST(Json, FileFormIsTwoSpaceIndentedWithAsciiEscapes) {
  ojson v = {{"name", "Caf\xC3\xA9 \xF0\x9F\x98\x80"}, {"list", {1}}, {"empty", ojson::object()}};
  EXPECT_EQ(dump_file_json(v),
            "{\n  \"name\": \"Caf\\u00e9 \\ud83d\\ude00\",\n  \"list\": [\n    1\n  ],\n"
            "  \"empty\": {}\n}");
}

TEST(Json, InvalidUtf8IsReplacedNotThrown) {
  ojson v = {{"path\xFF", "bad\xC3"}};
  std::string out;
  ASSERT_NO_THROW(out = dump_message(v));
  EXPECT_EQ(out, R"({"path\ufffd": "bad\ufffd"})");
  ASSERT_NO_THROW(out = dump_file_json(v));
  EXPECT_NE(out.find("bad\\ufffd"), std::string::npos);
}

// Truncated text, empty text and a string holding an invalid byte are all refused with no value.
TEST(Json, ParsingNeverThrows) {
  std::string err;
  EXPECT_FALSE(parse_json("{\"a\": ", &err));
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(parse_json(""));
  EXPECT_FALSE(parse_json(std::string("\"\xFF\"")));
  auto ok = parse_json(R"({"b": 1, "a": 2})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->begin().key(), "b");  // order kept
}

// nested(2) is "[[1]]": `levels` arrays around `inner`.
std::string nested(int levels, const std::string& inner = "1") {
  return std::string(static_cast<std::size_t>(levels), '[') + inner +
         std::string(static_cast<std::size_t>(levels), ']');
}

TEST(Json, NestingIsLimitedBeforeAnythingDeepIsBuilt) {
  // Far deeper than any stack: refused without building it (it would crash a copy or a print).
  std::string err;
  EXPECT_FALSE(parse_json(nested(200000), &err));
  EXPECT_NE(err.find("nested deeper"), std::string::npos) << err;
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth)));
  // kMaxJsonDepth arrays parse, one more does not. The object around nested(64) adds a 65th level,
  // so that input is refused too.
  EXPECT_FALSE(parse_json(nested(kMaxJsonDepth + 1)));
  EXPECT_FALSE(parse_json(R"({"a": )" + nested(kMaxJsonDepth) + "}"));

  struct Case {
    std::string text;
    std::string expected;  // the value as a message, "" when refused
    std::vector<std::string> cut;
  };
  const std::string deep = nested(200000);
  // Case 2: root, array and 32 arrays make 34 levels, so "a" is cut, and "b" is cut at its deep
  // value. Case 3: root plus 31 arrays is exactly 32 levels and is kept. A repeated key keeps its
  // first position with the last value. A deep top-level array, or a cut field followed by the end
  // of input, gives no value.
  const std::vector<Case> cases = {
      {R"({"type": "t", "tags": )" + deep + R"(, "n": 1})",
       R"({"type": "t", "tags": null, "n": 1})",
       {"tags"}},
      {R"({"a": [)" + nested(kMaxMessageDepth) + R"(], "b": {"c": )" + deep + "}}",
       R"({"a": null, "b": null})",
       {"a", "b"}},
      {R"({"a": )" + nested(kMaxMessageDepth - 1) + "}",
       R"({"a": )" + nested(kMaxMessageDepth - 1) + "}",
       {}},
      {R"({"k": 1, "k": 2, "j": 3})", R"({"k": 2, "j": 3})", {}},
      {deep, "", {}},
      {R"({"a": )" + deep, "", {}},
  };
  for (const auto& c : cases) {
    MessageParse parsed = parse_message_json(c.text);
    std::string label = c.text.substr(0, 60);
    if (c.expected.empty()) {
      EXPECT_FALSE(parsed.value) << label;
      continue;
    }
    ASSERT_TRUE(parsed.value) << label << ": " << parsed.error;
    EXPECT_EQ(dump_message(*parsed.value), c.expected) << label;
    EXPECT_EQ(parsed.cut_fields, c.cut) << label;
  }
}

// 1,000,001 zeros plus the array make 1,000,002 values, more than kMaxMessageValues.
TEST(Json, MessagesWithTooManyValuesAreRefused) {
  std::string many = "[";
  for (std::size_t i = 0; i < kMaxMessageValues; ++i) many += "0,";
  many += "0]";
  EXPECT_FALSE(parse_message_json(many).value);
  EXPECT_TRUE(parse_json(many));  // files have no such limit
}

TEST(Json, ReadingFilesTellsMissingFromBroken) {
  fs::path dir = fs::temp_directory_path() / ("json-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "good.json") << R"({"x": true})";
  std::ofstream(dir / "bad.json") << "{not json";
  std::ofstream(dir / "bytes.json") << "{\"name\": \"caf\xFF\"}";

  auto good = read_json_file(dir / "good.json");
  ASSERT_TRUE(good.value);
  EXPECT_TRUE(json_bool(*good.value, "x", false));

  auto bad = read_json_file(dir / "bad.json");
  EXPECT_FALSE(bad.value);
  EXPECT_FALSE(bad.missing);
  EXPECT_FALSE(bad.error.empty());

  // The invalid \xFF is read back as the UTF-8 bytes of U+FFFD (EF BF BD).
  auto bytes = read_json_file(dir / "bytes.json");
  ASSERT_TRUE(bytes.value);
  EXPECT_EQ(json_string(*bytes.value, "name"), "caf\xEF\xBF\xBD");

  auto missing = read_json_file(dir / "none.json");
  EXPECT_FALSE(missing.value);
  EXPECT_TRUE(missing.missing);
  EXPECT_TRUE(missing.error.empty());

  // A directory exists but cannot be read, so it reports an error rather than `missing`.
  auto folder = read_json_file(dir);
  EXPECT_FALSE(folder.value);
  EXPECT_FALSE(folder.error.empty());
  fs::remove_all(dir);
}

// A float is truncated for json_int (2.5 gives 2), an integer serves json_number, and a number is
// no bool.
TEST(Json, TypedAccessFallsBackOnWrongTypes) {
  ojson v = {{"s", "text"}, {"n", 3}, {"f", 2.5}, {"b", true}};
  EXPECT_EQ(json_string(v, "s"), "text");
  EXPECT_EQ(json_string(v, "n", "dflt"), "dflt");
  EXPECT_EQ(json_int(v, "n", 0), 3);
  EXPECT_EQ(json_int(v, "f", 0), 2);
  EXPECT_EQ(json_int(v, "s", 7), 7);
  EXPECT_DOUBLE_EQ(json_number(v, "n", 0), 3.0);
  EXPECT_FALSE(json_bool(v, "n", false));
  EXPECT_EQ(json_string(ojson::array(), "s", "x"), "x");
}

// The defaults' key order comes first and file keys not in the defaults are appended. A file value
// replaces the default whole, so "nested" loses "y". A file that is no object leaves the defaults
// unchanged.
TEST(Config, MergeKeepsDefaultOrderReplacesWholeAndKeepsUnknownKeys) {
  ojson defaults = {{"port", 8000}, {"roots", {"~/a", "~/b"}}, {"nested", {{"x", 1}, {"y", 2}}}};
  ojson file = {{"extra", "kept"}, {"nested", {{"x", 5}}}, {"port", 9000}};
  ojson merged = merge_config(defaults, file);
  EXPECT_EQ(dump_message(merged),
            R"({"port": 9000, "roots": ["~/a", "~/b"], "nested": {"x": 5}, "extra": "kept"})");
  EXPECT_EQ(merge_config(defaults, ojson::array()), defaults);
  EXPECT_EQ(merge_config(defaults, "text"), defaults);
}

// Each expected text gives the path, line and column and the parser's reason, and none contains
// "secret-abc" from the text that was read.
TEST(Config, AnErrorNamesFileLineAndColumnButNotWhatWasRead) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"{\n  \"token\": \"secret-abc\"\n  \"port\": 1\n}",
       "/h/.c.json: line 3, column 8: syntax error while parsing object - unexpected string "
       "literal; "
       "expected '}'"},
      {"{\"token\": secret-abc}",
       "/h/.c.json: line 1, column 11: syntax error while parsing value - "
       "invalid literal"},
      {"",
       "/h/.c.json: line 1, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
  };
  for (const Case& c : cases) {
    std::string error;
    ASSERT_FALSE(parse_json(c.text, &error));
    EXPECT_EQ(describe_config_error("/h/.c.json", error), c.expected) << error;
  }
}

}  // namespace
}  // namespace ostrel
