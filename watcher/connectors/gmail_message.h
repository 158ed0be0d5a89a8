#pragma once
// Reading Gmail's JSON: the search query from the settings, and an item from a message in the
// "full" format.
#include <string>
#include <vector>

#include "core/json.h"
#include "watcher/connectors/connector.h"

namespace ostrel {

// "is:starred OR label:Work OR label:To Do"; "" when there is nothing to ask for.
std::string gmail_query(bool import_starred, const std::vector<std::string>& labels);

// The body text of a payload part: plain text first, else HTML made into text, else the first
// sub-part that has one.
std::string gmail_body_text(const ojson& part);

// HTML as text: line breaks kept, other tags dropped, character references resolved, trimmed.
std::string html_to_text(const std::string& html);

// The item of one message: subject (or "(no subject)"), body, from, date, thread, labels, snippet.
ConnectorItem gmail_item(const ojson& message);

// The push entry: name, from, date, snippet, thread_id, message_id.
ojson gmail_dashboard_entry(const ConnectorItem& item);

}  // namespace ostrel
