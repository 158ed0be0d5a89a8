#pragma once
// Maps a WebSocket request's `type` to the function that handles it.
//
// A handler is a plain function in its own file. It gets the parsed request (a JSON object) and a
// RequestContext, and returns its reply (or none) plus the follow-ups to run, in order, once the
// reply has been sent. Other files add their handlers with one call each, from one registration
// function of their own that the service calls at construction:
//
//   void register_item_operations(Dispatcher& d) {
//     d.add("create_inbox_item", handle_create_inbox_item, /*blocking=*/false);
//     d.add("get_timeline", handle_get_timeline, /*blocking=*/true);
//   }
//
//   HandlerResult handle_create_inbox_item(const ojson& request, RequestContext& ctx) {
//     std::string path = json_string(request, "project_path");  // default when absent/wrong type
//     ...
//     ojson reply = make_reply("create_inbox_item_result");      // type, timestamp
//     reply["success"] = true;
//     return HandlerResult::of(std::move(reply))
//         .then(FollowUp::broadcast())
//         .then(FollowUp::scan());
//   }
//
// Rules for handlers:
// - Non-blocking handlers run on the event loop and hold up every client while they run: keep them
//   short. Blocking ones (disk walks, child processes, network) are added with blocking=true and
//   run on the worker pool while the loop goes on; their follow-ups still run on the loop.
// - Messages of one connection are handled strictly one after the other, blocking or not.
// - Read fields with the never-throwing helpers of core/json.h (json_string, json_bool, ...) or
//   read_string_list below: a field of the wrong type takes its default or fails the request with a
//   clear message in the reply. An exception escaping a handler ends that client's connection only
//   (logged, closed with an error code); do not rely on it.
// - Handlers may run on a worker thread: use only the thread-safe accessors of VarnholtService.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace ostrel {

class VarnholtService;

// What a handler knows about the request besides its fields.
struct RequestContext {
  VarnholtService& service;
  std::string client;  // the peer's address and port, as logged: "127.0.0.1:54321"
};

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

using Handler = std::function<HandlerResult(const ojson& request, RequestContext& ctx)>;

class Dispatcher {
 public:
  struct Entry {
    Handler handler;
    bool blocking = false;
  };

  // Registers the handler of one request type; a later add of the same type replaces it.
  void add(std::string type, Handler handler, bool blocking = false);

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

// Reads a list of texts. Absent: `out` is left as it is and true is returned. A value that is not a
// list, or holds anything but texts: false (the caller takes its default or fails the request).
bool read_string_list(const ojson& request, const char* key, std::vector<std::string>& out);

}  // namespace ostrel
