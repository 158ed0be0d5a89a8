/*
 * Builds the "initial" and "update" messages and the projects document. Each is made from a head
 * (type or version, and a time), the projects view, and a rest whose keys each come from a
 * registered source. Every message has two forms that share the same head and rest builders. One
 * form assembles an ojson tree. The other places already-printed projects text between the printed
 * head and rest, so a large view need not become a tree again. Sources are looked up under the
 * mutex but run outside it.
 */
#include "watcher/snapshot.h"

#include <exception>

#include "core/log.h"
#include "core/time_text.h"

namespace ostrel {

void SnapshotSources::set(const std::string& key, Source source) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second set for the same key replaces the earlier source.
  sources_[key] = std::move(source);
}

ojson SnapshotSources::empty_value(const std::string& key) {
  if (key == "paused_reminders" || key == "paused_inbox_routing") return false;
  if (key == "reminder_count") return 0;
  if (key == "memory_stats" || key == "auto_refine_status" || key == "connector_items")
    return ojson::object();
  if (key == "editor_available") return false;
  // A null "scanning" is what snapshot_rest reads as no scan running, and it then leaves the key
  // out.
  if (key == "config_error" || key == "scanning") return nullptr;
  // Every other key, such as inbox or reminders, is a list and gets [].
  return ojson::array();
}

ojson SnapshotSources::value(const std::string& key) const {
  // The function is copied under the lock and called after it is released. A source that reads
  // another key through value would otherwise deadlock on the non-recursive mutex, and a slow
  // source would block set and every other reader.
  Source source;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sources_.find(key);
    if (it != sources_.end()) source = it->second;
  }
  if (!source) return empty_value(key);
  // Any exception, even one not derived from std::exception, is logged and turns into the key's
  // empty value.
  try {
    return source();
  } catch (const std::exception& e) {
    log_error("Error building " + key + ": " + e.what());
  } catch (...) {
    log_error("Error building " + key);
  }
  return empty_value(key);
}

namespace {

ojson snapshot_head(std::string_view type) {
  ojson head = ojson::object();
  head["type"] = std::string(type);
  head["timestamp"] = utc_now_text();
  return head;
}

// Every key after `projects`, in order.
ojson snapshot_rest(std::string_view type, const SnapshotSources& sources) {
  ojson msg = ojson::object();
  // The order of this list is the order of the keys in the printed message.
  for (const char* key :
       {"inbox", "desktop", "spotlight", "notion", "gmail", "reminders", "paused_reminders",
        "paused_inbox_routing", "reminder_count", "config_error", "connector_items"}) {
    msg[key] = sources.value(key);
  }
  // Only while the first scan runs.
  if (ojson scanning = sources.value("scanning"); !scanning.is_null()) msg["scanning"] = scanning;
  // What a newly connected dashboard cannot learn from the pushes it missed.
  if (type == "initial") {
    for (const char* key : {"prompt_executions", "auto_refine_status", "editor_available"})
      msg[key] = sources.value(key);
  }
  // memory_stats is added last and only to "update" messages.
  if (type == "update") msg["memory_stats"] = sources.value("memory_stats");
  return msg;
}

// head + "projects" + rest, printed compactly; both objects have members.
std::string splice(const ojson& head, std::string_view projects_text, const ojson& rest) {
  // For example, a head printed as {"type": "update", "timestamp": "T"} loses its '}', then
  // receives , "projects": <text>, , and finally the rest without its leading '{'. This only works
  // when both objects have members, since an empty one would leave a stray comma. The separators
  // follow dump_message's ", " and ": " style.
  std::string out = dump_message(head);
  const std::string tail = dump_message(rest);
  // The 16 spare bytes cover the separators added here.
  out.reserve(out.size() + projects_text.size() + tail.size() + 16);
  out.pop_back();  // '}'
  out += ", \"projects\": ";
  out += projects_text;
  out += ", ";
  // Starting at index 1 skips the rest's opening '{'.
  out.append(tail, 1);
  return out;
}

}  // namespace

ojson build_snapshot(std::string_view type, ojson projects_view, const SnapshotSources& sources) {
  ojson msg = snapshot_head(type);
  msg["projects"] = std::move(projects_view);
  ojson rest = snapshot_rest(type, sources);
  // The rest's members are moved in after projects, so the tree prints its keys in the same order
  // as the spliced text.
  for (auto it = rest.begin(); it != rest.end(); ++it) msg[it.key()] = std::move(it.value());
  return msg;
}

std::string snapshot_text(std::string_view type, std::string_view projects_text,
                          const SnapshotSources& sources) {
  return splice(snapshot_head(type), projects_text, snapshot_rest(type, sources));
}

namespace {

ojson document_head() {
  ojson doc = ojson::object();
  doc["version"] = 2;
  doc["last_updated"] = utc_now_text();
  return doc;
}

// Only these six keys go into the document; scanning, config_error and the message-only keys never
// do.
ojson document_rest(const SnapshotSources& sources) {
  ojson doc = ojson::object();
  for (const char* key : {"inbox", "desktop", "reminders", "paused_reminders",
                          "paused_inbox_routing", "reminder_count"}) {
    doc[key] = sources.value(key);
  }
  return doc;
}

}  // namespace

ojson build_projects_document(ojson projects_view, const SnapshotSources& sources) {
  ojson doc = document_head();
  doc["projects"] = std::move(projects_view);
  ojson rest = document_rest(sources);
  // The same merge as in build_snapshot keeps projects right after last_updated.
  for (auto it = rest.begin(); it != rest.end(); ++it) doc[it.key()] = std::move(it.value());
  return doc;
}

std::string projects_document_message(std::string_view projects_text,
                                      const SnapshotSources& sources) {
  return splice(document_head(), projects_text, document_rest(sources));
}

}  // namespace ostrel
