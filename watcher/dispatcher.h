#pragma once
// Maps a WebSocket request's `type` to the function that handles it.
//
// A new message is a row in the message table (watcher/message_table.cpp) and a handler in its
// module's folder. Every handler has the same signature: it gets the parsed request (a JSON
// object) and the RequestContext, and returns its reply (or none) plus the follow-ups to run, in
// order, once the reply has been sent:
//
//   {"create_inbox_item", handle_create_inbox_item, RunsOn::worker},     // a row of the table
//
//   HandlerResult handle_create_inbox_item(const ojson& request, RequestContext& ctx) {
//     std::string path = json_string(request, "project_path");  // default when absent/wrong type
//     ojson reply = make_reply("create_inbox_item_result");      // type, timestamp
//     auto project = ctx.paths().project(path);                  // where a client path may act
//     if (!project) return failure(std::move(reply), {{"error", "Not a known project: " + path}});
//     ...
//     reply["success"] = true;
//     return HandlerResult::of(std::move(reply))
//         .then(FollowUp::broadcast())
//         .then(FollowUp::scan());
//   }
//
// Rules for handlers:
// - Handlers on the loop hold up every client while they run: keep them short. Those that walk
//   the disk, start child processes or use the network run on the worker pool while the loop goes
//   on; their follow-ups still run on the loop.
// - Messages of one connection are handled strictly one after the other, wherever they run.
// - Read fields with the never-throwing helpers of core/json.h (json_string, json_bool, ...) or
//   read_string_list below: a field of the wrong type takes its default or fails the request with a
//   clear message in the reply. An exception escaping a handler ends that client's connection only
//   (logged, closed with an error code); do not rely on it.
// - Handlers may run on a worker thread: use only the RequestContext, which is safe there.
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace ostrel {

class RequestContext;

// Work that follows a reply, run after the reply has been sent (or at once when there is none).
struct FollowUp {
  enum class Kind {
    broadcast_update,  // build one "update" and send it to every client
    debounced_scan,    // request a scan through the scan debouncer
    on_loop,           // run `action` on the event loop
    on_worker,         // run `action` on the worker pool, not waited for
  };
  Kind kind;
  std::function<void()> action;

  static FollowUp broadcast() { return {Kind::broadcast_update, {}}; }
  static FollowUp scan() { return {Kind::debounced_scan, {}}; }
  static FollowUp loop(std::function<void()> fn) { return {Kind::on_loop, std::move(fn)}; }
  static FollowUp worker(std::function<void()> fn) { return {Kind::on_worker, std::move(fn)}; }
};

struct HandlerResult {
  std::optional<ojson> reply;  // sent to the requesting client only
  std::vector<FollowUp> follow_ups;

  static HandlerResult none() { return {}; }
  static HandlerResult of(ojson reply) { return {std::move(reply), {}}; }
  HandlerResult& then(FollowUp f) & {
    follow_ups.push_back(std::move(f));
    return *this;
  }
  HandlerResult&& then(FollowUp f) && {
    follow_ups.push_back(std::move(f));
    return std::move(*this);
  }
};

using Handler = HandlerResult (*)(const ojson& request, RequestContext& ctx);

// Where a handler runs: on the event loop, or on the worker pool while the loop goes on.
enum class RunsOn { loop, worker };

// One row of the message table.
struct MessageRow {
  std::string_view type;
  Handler handler;
  RunsOn runs_on;
};

class Dispatcher {
 public:
  struct Entry {
    Handler handler;
    bool blocking = false;  // runs on the worker pool
  };

  Dispatcher() = default;
  explicit Dispatcher(std::span<const MessageRow> rows);

  // Registers the handler of one request type; a later add of the same type replaces it.
  void add(const MessageRow& row);

  // The entry for a type, or null when the type has no handler (such a message is ignored).
  const Entry* find(std::string_view type) const;

  struct Call {
    ojson request;  // the parsed object
    std::string type;
    const Entry* entry;
  };
  // Parses one message text. nullopt for text that is ignored without a reply: not JSON, not an
  // object, `type` missing or not text, or a type without a handler.
  std::optional<Call> prepare(std::string_view text) const;

  // Runs a call; an exception escaping the handler comes back as its text in `error`.
  struct Outcome {
    HandlerResult result;
    std::optional<std::string> error;
  };
  static Outcome invoke(const Call& call, RequestContext& ctx);

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

// A reply object with `type` first and `timestamp` (now, UTC text) second.
ojson make_reply(std::string_view type);
// A reply object with `type` only (the few replies that carry no timestamp).
ojson make_reply_without_timestamp(std::string_view type);
// The reply of a refused or failed request: `reply` with the fields it has so far, then `success`
// false, then `fields` in their order.
HandlerResult failure(ojson reply, const ojson& fields);

// Reads a list of texts. Absent: `out` is left as it is and true is returned. A value that is not a
// list, or holds anything but texts: false (the caller takes its default or fails the request).
bool read_string_list(const ojson& request, const char* key, std::vector<std::string>& out);

}  // namespace ostrel
