/*
 * Turns Gmail API JSON into connector items. gmail_query joins the starred flag and the labels
 * into one search string. gmail_item reads the payload headers and the label ids of a message, and
 * takes its body from gmail_body_text. gmail_body_text walks the MIME part tree depth-first; each
 * part's base64url data is decoded through decoded_body, and HTML goes through html_to_text with
 * its small reference resolver. gmail_dashboard_entry reads back the metadata keys that gmail_item
 * wrote.
 */
#include "watcher/connectors/gmail_message.h"

#include <cctype>
#include <cstdint>
#include <regex>

#include "core/encoding.h"

namespace ostrel {

namespace {

// Lowers case byte by byte, ASCII only. The unsigned char cast keeps tolower defined for bytes
// above 127. It is used so header names and MIME types match whatever their case.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Writes one code point as 1 to 4 UTF-8 bytes. Zero, surrogates and values above 0x10FFFF become
// U+FFFD. Example: 0x2014 gives 0xE2, then 0x80 | 0x00, then 0x80 | 0x14, i.e. E2 80 94.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Resolves a fixed table of named references plus decimal and hex numeric ones, in a single pass.
// Anything it cannot resolve is copied through literally, starting with its "&".
std::string resolve_references(const std::string& text) {
  static const std::pair<const char*, const char*> named[] = {
      {"amp", "&"},  {"lt", "<"},     {"gt", ">"},     {"quot", "\""}, {"apos", "'"},
      {"nbsp", "\xC2\xA0"}, {"mdash", "\xE2\x80\x94"}, {"ndash", "\xE2\x80\x93"},
      {"hellip", "\xE2\x80\xA6"}, {"rsquo", "\xE2\x80\x99"}, {"lsquo", "\xE2\x80\x98"},
      {"rdquo", "\xE2\x80\x9D"}, {"ldquo", "\xE2\x80\x9C"}, {"copy", "\xC2\xA9"},
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    std::size_t semi = text.find(';', i);
    // With no ";" at all, or one more than ten characters ahead, the "&" is kept and scanning
    // resumes on the next character. This is why "& alone" passes through unchanged.
    if (semi == std::string::npos || semi - i > 10) {
      out += '&';
      continue;
    }
    std::string ref = text.substr(i + 1, semi - i - 1);
    bool done = false;
    // "#x42" is read as hex 0x42 ("B") and "#65" as decimal ("A"). stoul throws when no digits
    // follow, and the catch leaves the reference literal.
    if (ref.size() > 1 && ref[0] == '#') {
      try {
        std::uint32_t cp = (ref[1] == 'x' || ref[1] == 'X')
                               ? static_cast<std::uint32_t>(std::stoul(ref.substr(2), nullptr, 16))
                               : static_cast<std::uint32_t>(std::stoul(ref.substr(1)));
        append_utf8(out, cp);
        done = true;
      } catch (const std::exception&) {
      }
    } else {
      for (const auto& [name, value] : named) {
        if (ref == name) {
          out += value;
          done = true;
          break;
        }
      }
    }
    // Jumping i to the semicolon makes the loop's ++i continue after it. The output is not
    // rescanned, so "&amp;amp;" becomes "&amp;".
    if (done) {
      i = semi;
    } else {
      out += '&';
    }
  }
  return out;
}

// Strips spaces, tabs, CR and LF from both ends. Text made only of these becomes "".
std::string trimmed(const std::string& text) {
  std::size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
}

// A missing body, empty data or undecodable base64url all give "". That lets gmail_body_text move
// on to the sub-parts.
std::string decoded_body(const ojson& part) {
  auto body = part.find("body");
  if (body == part.end() || !body->is_object()) return "";
  std::string data = json_string(*body, "data");
  if (data.empty()) return "";
  return sanitize_utf8(base64url_decode(data).value_or(""));
}

}  // namespace

// Labels go in verbatim, so "To Do" stays "label:To Do". A missing starred flag and no labels give
// "".
std::string gmail_query(bool import_starred, const std::vector<std::string>& labels) {
  std::vector<std::string> parts;
  if (import_starred) parts.push_back("is:starred");
  for (const auto& label : labels) parts.push_back("label:" + label);
  std::string query;
  for (const auto& part : parts) query += (query.empty() ? "" : " OR ") + part;
  return query;
}

// Line breaks are turned into newlines before the general tag pattern runs, or they would be
// dropped with the other tags. References are resolved after tags are stripped, so "&lt;y&gt;"
// becomes "<y>" in the text instead of being removed as a tag.
std::string html_to_text(const std::string& html) {
  static const std::regex line_break("<br\\s*/?>", std::regex::icase);
  static const std::regex tag("<[^>]*>");
  std::string text = std::regex_replace(html, line_break, "\n");
  text = std::regex_replace(text, tag, "");
  return trimmed(resolve_references(text));
}

// A text part whose body decodes to "" does not end the search; its own sub-parts are still tried.
// Sub-parts are tried in array order and the first non-empty text wins, so a plain part listed
// before its HTML alternative is the one used.
std::string gmail_body_text(const ojson& part) {
  if (!part.is_object()) return "";
  std::string type = lower(json_string(part, "mimeType"));
  if (type == "text/plain") {
    std::string text = decoded_body(part);
    if (!text.empty()) return text;
  } else if (type == "text/html") {
    std::string html = decoded_body(part);
    if (!html.empty()) return html_to_text(html);
  }
  auto parts = part.find("parts");
  if (parts == part.end() || !parts->is_array()) return "";
  for (const auto& sub : *parts) {
    std::string text = gmail_body_text(sub);
    if (!text.empty()) return text;
  }
  return "";
}

// A repeated header is overwritten by its later copy, so the last Subject counts. has_subject
// tells a present but empty Subject, which gives an empty title, apart from a missing one, which
// gives "(no subject)".
ConnectorItem gmail_item(const ojson& message) {
  ConnectorItem item;
  item.id = json_string(message, "id");
  item.source = "gmail";
  std::string subject, from, date;
  bool has_subject = false;
  auto payload = message.find("payload");
  if (payload != message.end() && payload->is_object()) {
    auto headers = payload->find("headers");
    if (headers != payload->end() && headers->is_array()) {
      for (const auto& h : *headers) {
        if (!h.is_object()) continue;
        std::string name = lower(json_string(h, "name"));
        std::string value = json_string(h, "value");
        if (name == "subject") {
          subject = value;
          has_subject = true;
        } else if (name == "from") {
          from = value;
        } else if (name == "date") {
          date = value;
        }
      }
    }
    item.content = gmail_body_text(*payload);
  }
  item.title = has_subject ? subject : "(no subject)";
  // Non-string entries in labelIds are skipped.
  ojson labels = ojson::array();
  auto ids = message.find("labelIds");
  if (ids != message.end() && ids->is_array()) {
    for (const auto& l : *ids) {
      if (l.is_string()) labels.push_back(l);
    }
  }
  item.metadata = {{"from", from},
                   {"date", date},
                   {"thread_id", json_string(message, "threadId")},
                   {"label_ids", labels},
                   {"snippet", json_string(message, "snippet")}};
  return item;
}

// The keys read here are the ones gmail_item put into metadata; title becomes name and id becomes
// message_id.
ojson gmail_dashboard_entry(const ConnectorItem& item) {
  return {{"name", item.title},
          {"from", json_string(item.metadata, "from")},
          {"date", json_string(item.metadata, "date")},
          {"snippet", json_string(item.metadata, "snippet")},
          {"thread_id", json_string(item.metadata, "thread_id")},
          {"message_id", item.id}};
}

}  // namespace ostrel
