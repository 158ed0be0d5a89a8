/*
 * Unit tests for the Gmail helpers: the query string built from the settings, items read from
 * recorded messages in Gmail's full format, and HTML turned into text.
 */
#include "watcher/connectors/gmail_message.h"

#include <gtest/gtest.h>

#include "watcher/connectors/web_fixture_test_support.h"

namespace ostrel {
namespace {

TEST(GmailMessageTest, QueryFromTheSettings) {
  // Labels are joined as given, without quoting, even when they contain spaces.
  EXPECT_EQ(gmail_query(true, {"Work", "To Do"}), "is:starred OR label:Work OR label:To Do");
  EXPECT_EQ(gmail_query(false, {"Work"}), "label:Work");
  EXPECT_EQ(gmail_query(false, {}), "");
}

TEST(GmailMessageTest, ItemsFromRecordedMessages) {
  // Plain text wins over its HTML alternative; the last of two Subject headers counts, whatever
  // its case.
  ConnectorItem lease = gmail_item(*parse_json(test::fixture("gmail/message_18c1a.json")));
  EXPECT_EQ(lease.id, "18c1a");
  EXPECT_EQ(lease.title, "Lease renewal");
  // The plain-text body comes back as decoded, with its CRLF kept and nothing trimmed.
  EXPECT_EQ(lease.content, "Could you send the signed lease by Friday?\r\nThanks, Dana");
  EXPECT_EQ(lease.metadata["from"], "Dana Reyes <dana@example.test>");
  EXPECT_EQ(lease.metadata["date"], "Tue, 15 Dec 2026 09:12:44 +0100");
  EXPECT_EQ(lease.metadata["label_ids"], ojson::array({"STARRED", "INBOX", "IMPORTANT"}));
  EXPECT_EQ(gmail_dashboard_entry(lease).dump(),
            R"({"name":"Lease renewal","from":"Dana Reyes <dana@example.test>","date":"Tue, 15 Dec 2026 09:12:44 +0100","snippet":"Could you send the signed lease by Friday?","thread_id":"18c1a","message_id":"18c1a"})");

  // Only HTML: tags gone, line breaks kept, references resolved; no Subject header.
  ConnectorItem club = gmail_item(*parse_json(test::fixture("gmail/message_18c1b.json")));
  EXPECT_EQ(club.title, "(no subject)");
  EXPECT_EQ(club.content, "Fish & chips\nat 7 \u2014 don't be late");
  EXPECT_EQ(club.metadata["from"], "club@example.test");
}

TEST(GmailMessageTest, HtmlAsText) {
  // Entities are resolved only once, so "&amp;amp;" gives "&amp;". An unknown name and a lone "&"
  // stay as they are.
  const std::pair<std::string, std::string> cases[] = {
      {"  <p>a<br>b<BR />c</p>  ", "a\nb\nc"},
      {"x &lt;y&gt; &amp;amp; &#65;&#x42; &unknown; & alone", "x <y> &amp; AB &unknown; & alone"},
      {"<a href=\"x\">link</a>", "link"},
  };
  // Streaming the input into the assertion names the failing case.
  for (const auto& [html, text] : cases) EXPECT_EQ(html_to_text(html), text) << html;
}

}  // namespace
}  // namespace ostrel
