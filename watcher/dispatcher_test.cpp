/*
 * Checks which message texts the dispatcher ignores, the key order of replies and failure replies,
 * and read_string_list's handling of absent, empty and mistyped lists. The table is built from two
 * rows whose non-capturing lambdas convert to Handler pointers.
 */
#include "watcher/dispatcher.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(Dispatcher, IgnoresWhatIsNotARequestOfAKnownType) {
  const MessageRow rows[] = {
      {"known", [](const ojson&, RequestContext&) { return HandlerResult::none(); }, RunsOn::loop},
      {"slow", [](const ojson&, RequestContext&) { return HandlerResult::none(); }, RunsOn::worker},
  };
  Dispatcher d(rows);
  // Type lookup is case-sensitive, so KNOWN is ignored; an empty object has no type.
  for (const char* text : {"hello", "", "[1]", "42", "null", "{}", R"({"type": 5})",
                           R"({"type": null})", R"({"type": "unknown"})", R"({"type": "KNOWN"})"}) {
    EXPECT_FALSE(d.prepare(text)) << text;
  }
  auto call = d.prepare(R"({"type": "known", "x": 1})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->type, "known");
  EXPECT_EQ(call->request["x"], 1);
  EXPECT_FALSE(call->entry->blocking);
  EXPECT_TRUE(d.find("slow")->blocking);
}

TEST(Dispatcher, RepliesStartWithTypeAndTimestamp) {
  ojson reply = make_reply("x_result");
  reply["success"] = true;
  auto it = reply.begin();
  EXPECT_EQ(it.key(), "type");
  EXPECT_EQ((++it).key(), "timestamp");
  EXPECT_FALSE(make_reply_without_timestamp("y").contains("timestamp"));

  ojson leading = make_reply_without_timestamp("z_result");
  leading["project_path"] = "/p";
  // failure keeps project_path ahead of success, then appends its fields in the order given.
  ojson failed = *failure(leading, {{"error", "no"}, {"items", ojson::array()}}).reply;
  EXPECT_EQ(failed.dump(), R"({"type":"z_result","project_path":"/p","success":false,)"
                           R"("error":"no","items":[]})");
}

TEST(Dispatcher, StringListsTakeTheirDefaultOnlyWhenAbsent) {
  struct Case {
    const char* request;
    bool ok;
    std::vector<std::string> result;
  };
  // The default survives only absence or a failed read; an empty list replaces it.
  const std::vector<Case> cases = {
      {R"({})", true, {"default"}},
      {R"({"tags": []})", true, {}},
      {R"({"tags": ["a", "b"]})", true, {"a", "b"}},
      {R"({"tags": "a"})", false, {"default"}},
      {R"({"tags": ["a", 1]})", false, {"default"}},
      {R"({"tags": {"a": 1}})", false, {"default"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> out = {"default"};
    EXPECT_EQ(read_string_list(ojson::parse(c.request), "tags", out), c.ok) << c.request;
    EXPECT_EQ(out, c.result) << c.request;
  }
}

}  // namespace
}  // namespace ostrel
