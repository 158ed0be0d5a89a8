/*
 * Builds the table from request type to handler and turns one message text into a call ready to
 * run. prepare parses and validates the text, and invoke runs the handler with exceptions caught.
 * The reply helpers and read_string_list serve the handlers.
 */
#include "watcher/dispatcher.h"

#include <exception>

#include "core/log.h"
#include "core/time_text.h"

namespace ostrel {

Dispatcher::Dispatcher(std::span<const MessageRow> rows) {
  for (const MessageRow& row : rows) add(row);
}

void Dispatcher::add(const MessageRow& row) {
  // An entry is blocking when its row says worker. A repeated type overwrites the earlier entry.
  entries_[std::string(row.type)] = Entry{row.handler, row.runs_on == RunsOn::worker};
}

const Dispatcher::Entry* Dispatcher::find(std::string_view type) const {
  // The transparent comparator lets a string_view look up entries without building a string.
  auto it = entries_.find(type);
  return it == entries_.end() ? nullptr : &it->second;
}

std::optional<Dispatcher::Call> Dispatcher::prepare(std::string_view text) const {
  MessageParse message = parse_message_json(text);
  auto& parsed = message.value;
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto type_it = parsed->find("type");
  if (type_it == parsed->end() || !type_it->is_string()) return std::nullopt;
  std::string type = type_it->get<std::string>();
  const Entry* entry = find(type);
  if (!entry) return std::nullopt;
  // Fields cut by the depth limit only produce warnings; the call proceeds with them as null.
  for (const auto& field : message.cut_fields) {
    log_warning("Request " + type + ": field '" + field + "' nests deeper than " +
                std::to_string(kMaxMessageDepth) + " levels; taken as null");
  }
  // entry points into entries_, so the dispatcher must outlive the call.
  return Call{std::move(*parsed), std::move(type), entry};
}

Dispatcher::Outcome Dispatcher::invoke(const Call& call, RequestContext& ctx) {
  Outcome out;
  try {
    // An exception becomes an error text, and out.result stays empty, with no reply and no
    // follow-ups.
    out.result = call.entry->handler(call.request, ctx);
  } catch (const std::exception& e) {
    out.error = e.what();
  } catch (...) {
    out.error = "unknown error";
  }
  return out;
}

ojson make_reply(std::string_view type) {
  ojson reply = ojson::object();
  reply["type"] = std::string(type);
  reply["timestamp"] = utc_now_text();
  return reply;
}

ojson make_reply_without_timestamp(std::string_view type) {
  ojson reply = ojson::object();
  reply["type"] = std::string(type);
  return reply;
}

HandlerResult failure(ojson reply, const ojson& fields) {
  reply["success"] = false;
  // Fields are added after success, in their own order, and overwrite keys already in the reply.
  for (const auto& [key, value] : fields.items()) reply[key] = value;
  return HandlerResult::of(std::move(reply));
}

bool read_string_list(const ojson& request, const char* key, std::vector<std::string>& out) {
  // A request that is not an object is treated as having the key absent.
  if (!request.is_object()) return true;
  auto it = request.find(key);
  if (it == request.end()) return true;
  if (!it->is_array()) return false;
  // Values are collected aside, so a bad element leaves out untouched.
  std::vector<std::string> values;
  for (const auto& v : *it) {
    if (!v.is_string()) return false;
    values.push_back(v.get<std::string>());
  }
  out = std::move(values);
  return true;
}

}  // namespace ostrel
