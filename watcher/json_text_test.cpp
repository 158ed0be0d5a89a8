/*
 * Checks that reindenting dump_message's compact text with file_form_of_message gives exactly
 * dump_file_json's output for the same value.
 */
#include "watcher/json_text.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/json.h"

namespace ostrel {
namespace {

TEST(FileFormOfMessage, IsTheFileFormOfTheSameValue) {
  // The values cover empty containers at the top and nested, scalars, negative zero, a huge
  // double, and strings with brackets, separators, escapes, control characters, multibyte UTF-8
  // and an invalid byte.
  const std::vector<ojson> values = {
      ojson::object(),
      ojson::array(),
      42,
      "text",
      nullptr,
      ojson{{"a", 1}, {"b", ojson::array()}, {"c", ojson::object()}, {"d", {1, 2.5, -0.0, 1e300}}},
      ojson::array({ojson::array({ojson::array()}), ojson{{"x", ojson{{"y", ojson::object()}}}}}),
      // Separators, brackets and escapes inside strings are text, not structure.
      ojson{{"k: [v], {w}", "a, b: \"c\" \\ ] } \\\" ,"}, {"\\", "\n\t\x01"}, {"", ""}},
      ojson{{"caf\xc3\xa9 \xf0\x9f\x93\x9d", "bad \xff bytes"}, {"n", {true, false, nullptr}}},
  };
  // On a mismatch the compact input is printed with the failure.
  for (const ojson& value : values) {
    EXPECT_EQ(file_form_of_message(dump_message(value)), dump_file_json(value))
        << dump_message(value);
  }
}

}  // namespace
}  // namespace ostrel
