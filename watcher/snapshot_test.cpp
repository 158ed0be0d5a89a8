/*
 * Checks that the spliced text of each message prints exactly like the printed tree. It covers
 * both message types, both with and without a scan running, and the projects document. The sources
 * include non-ASCII bytes, quotes and a throwing source, so escaping and the empty-value fallback
 * are compared as well. Two builds differ only in their time, so the time is copied from the
 * spliced text into the tree's text before comparing.
 */
#include "watcher/snapshot.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace ostrel {
namespace {

// The text with the time under `key` replaced by `stamp`: two builds a moment apart differ only
// there.
std::string with_time(std::string text, const std::string& key, const std::string& stamp) {
  const std::string marker = "\"" + key + "\": \"";
  // The time runs from the marker's closing quote to the next quote, which works because a
  // timestamp holds no quote.
  const std::size_t from = text.find(marker) + marker.size();
  return text.replace(from, text.find('"', from) - from, stamp);
}

TEST(SnapshotText, MessagesAreThePrintedDocumentsAroundATextView) {
  const ojson view = ojson::array(
      {ojson{{"project_id", "p"}, {"repos", ojson::array({ojson{{"repo_name", "caf\xc3\xa9"}}})}}});
  SnapshotSources sources;
  // Quotes and non-ASCII bytes make both paths escape the same text.
  sources.set("inbox", [] { return ojson::array({ojson{{"name", "a \"b\" \xff"}}}); });
  sources.set("reminder_count", [] { return 3; });
  // The throwing notion source must produce [] in both forms.
  sources.set("notion", []() -> ojson { throw std::runtime_error("offline"); });
  sources.set("memory_stats", [] { return ojson{{"rss", 1.5}}; });
  sources.set("editor_available", [] { return true; });

  for (bool scanning : {false, true}) {
    // Each round replaces the source: first null, so the key is absent, and then an object, so the
    // key appears.
    sources.set("scanning", [scanning]() -> ojson {
      return scanning ? ojson{{"scanned", 4}} : ojson(nullptr);
    });
    for (const char* type : {"initial", "update"}) {
      const std::string text = snapshot_text(type, dump_message(view), sources);
      const auto parsed = parse_json(text);
      ASSERT_TRUE(parsed) << text;
      // The time of the spliced text is read back from its parsed form.
      const std::string stamp = json_string(*parsed, "timestamp");
      EXPECT_EQ(text,
                with_time(dump_message(build_snapshot(type, view, sources)), "timestamp", stamp))
          << type << (scanning ? " while scanning" : "");
    }
  }

  const std::string document = projects_document_message(dump_message(view), sources);
  const auto parsed = parse_json(document);
  ASSERT_TRUE(parsed) << document;
  EXPECT_EQ(document, with_time(dump_message(build_projects_document(view, sources)),
                                "last_updated", json_string(*parsed, "last_updated")));
}

}  // namespace
}  // namespace ostrel
