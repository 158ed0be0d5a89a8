// get_project_tasks, read_task_content, save_task_content, update_task_item and open_path.
#include "core/beneath.h"
#include "core/encoding.h"
#include "core/file_io.h"
#include "core/inbox_layout.h"
#include "core/paths.h"
#include "core/task_text.h"
#include "platform/opener.h"
#include "watcher/operations/item_operations.h"

namespace ostrel {

namespace {

// Task files are small; this leaves a pasted screenshot's worth of room in one reply.
constexpr std::size_t kMaxTaskBytes = 16 * 1024 * 1024;

// A task file a client may read or write: an accepted item that is an existing regular file,
// opened below the place it was accepted in (what was checked is what is acted on).
struct TaskFileCheck {
  // Set only when every check passed, and callers test it before using beneath.
  std::optional<fs::path> path;
  // Why the check failed; empty on success.
  std::string message;
  // The root handle and the item's path relative to it, set together with path.
  std::optional<std::pair<BeneathRoot, fs::path>> beneath;
};

// Fails in this order: the path policy does not accept the item, the item is not an existing
// regular file (an error code also counts as missing), or it cannot be opened below its root.
TaskFileCheck check_task_file(const std::string& client_path, RequestContext& ctx) {
  auto item = ctx.paths().item(client_path);
  if (!item) return {std::nullopt, "Not a task or inbox item: " + client_path, {}};
  std::error_code ec;
  if (!fs::is_regular_file(item->path, ec))
    return {std::nullopt, "File not found: " + client_path, {}};
  std::string error;
  auto beneath = BeneathRoot::open_for(item->root, item->path, &error);
  if (!beneath) return {std::nullopt, error, {}};
  return {item->path, "", std::move(beneath)};
}

// Needs a check that passed. Reads at most kMaxTaskBytes, then refuses in order a file that
// vanished since the check, a read error, a cut-off read, and text that sanitize_utf8 would
// change. Only after all of these is the content returned, with error left untouched.
std::optional<std::string> read_task_text(const TaskFileCheck& file, std::string* error) {
  const fs::path& path = *file.path;
  TextRead read = file.beneath->first.read_text(file.beneath->second, kMaxTaskBytes);
  if (read.missing) {
    *error = "File not found: " + path.string();
  } else if (!read.error.empty()) {
    *error = read.error;
  } else if (read.truncated) {
    *error = "File is too large: " + path.string();
  } else if (sanitize_utf8(read.content) != read.content) {
    *error = "File is not UTF-8 text: " + path.string();
  } else {
    return std::move(read.content);
  }
  return std::nullopt;
}

}  // namespace

// The failure reply still carries project_path and an empty items array, because both are set
// before the project lookup.
HandlerResult handle_get_project_tasks(const ojson& request, RequestContext& ctx) {
  std::string project_path = json_string(request, "project_path");
  ojson reply = make_reply("project_tasks");
  reply["project_path"] = project_path;
  reply["items"] = ojson::array();
  auto project = ctx.paths().project(project_path);
  if (!project)
    return failure(std::move(reply), {{"message", "Not a known project: " + project_path}});
  // The settings' excluded patterns are passed to the inbox scan.
  for (const auto& entry : scan_inbox_items(*project, ctx.settings().inbox.excluded_patterns)) {
    reply["items"].push_back(entry.to_json());
  }
  reply["success"] = true;
  return HandlerResult::of(std::move(reply));
}

HandlerResult handle_read_task_content(const ojson& request, RequestContext& ctx) {
  std::string task_path = json_string(request, "task_path");
  ojson reply = make_reply("read_task_content_result");
  auto check = check_task_file(task_path, ctx);
  // Error replies echo task_path alongside the message.
  if (!check.path) {
    return failure(std::move(reply), {{"task_path", task_path}, {"message", check.message}});
  }
  std::string error;
  auto text = read_task_text(check, &error);
  if (!text) return failure(std::move(reply), {{"task_path", task_path}, {"message", error}});
  reply["success"] = true;
  reply["task_path"] = task_path;
  reply["content"] = std::move(*text);
  return HandlerResult::of(std::move(reply));
}

HandlerResult handle_save_task_content(const ojson& request, RequestContext& ctx) {
  std::string task_path = json_string(request, "task_path");
  std::string content = json_string(request, "content");
  ojson reply = make_reply("save_task_content_result");
  auto check = check_task_file(task_path, ctx);
  if (!check.path) {
    return failure(std::move(reply), {{"task_path", task_path}, {"message", check.message}});
  }
  // The whole file is replaced with the content that was sent.
  if (auto err = check.beneath->first.write_atomic(check.beneath->second, content)) {
    return failure(std::move(reply), {{"task_path", task_path}, {"message", *err}});
  }
  reply["success"] = true;
  reply["task_path"] = task_path;
  return HandlerResult::of(std::move(reply));
}

HandlerResult handle_update_task_item(const ojson& request, RequestContext& ctx) {
  std::string task_path = json_string(request, "task_path");
  std::string title = json_string(request, "title");
  std::string done_when = json_string(request, "done_when");
  ojson reply = make_reply("update_task_item_result");
  auto check = check_task_file(task_path, ctx);
  if (!check.path) return failure(std::move(reply), {{"message", check.message}});
  std::string error;
  // Read, edit, write: the current text passes the same size and UTF-8 checks as read_task_content
  // before update_task_text builds the new text from it, title and done_when.
  auto text = read_task_text(check, &error);
  if (!text) return failure(std::move(reply), {{"message", error}});
  const auto& [root, relative] = *check.beneath;
  if (auto err = root.write_atomic(relative, update_task_text(*text, title, done_when))) {
    return failure(std::move(reply), {{"message", *err}});
  }
  reply["success"] = true;
  return HandlerResult::of(std::move(reply));
}

HandlerResult handle_open_path(const ojson& request, RequestContext& ctx) {
  std::string path = json_string(request, "path");
  // Errors in this reply go under "error", not "message".
  ojson reply = make_reply_without_timestamp("open_path_result");
  // Any existing path is accepted here, with no path policy. An empty path, or one holding a NUL
  // byte, is refused before canonicalising.
  if (path.empty() || path.find('\0') != std::string::npos) {
    return failure(std::move(reply), {{"error", "Path not found: " + path}});
  }
  fs::path canonical = canonical_form(path);
  if (!entry_exists(canonical))
    return failure(std::move(reply), {{"error", "Path not found: " + path}});
  // Without a platform opener the request fails before any call is made.
  if (!ctx.platform.opener) return failure(std::move(reply), {{"error", "No opener is available"}});
  // open returns an error text on failure, which is appended to the reply's message.
  if (auto err = ctx.platform.opener->open(canonical.string())) {
    return failure(std::move(reply), {{"error", "Could not open " + path + ": " + *err}});
  }
  reply["success"] = true;
  reply["path"] = path;
  return HandlerResult::of(std::move(reply));
}

}  // namespace ostrel
