// get_project_tasks, read_task_content, save_task_content, update_task_item and open_path.
#include "core/beneath.h"
#include "core/encoding.h"
#include "core/file_io.h"
#include "core/paths.h"
#include "core/task_files.h"
#include "platform/opener.h"
#include "watcher/operations/item_operations.h"
#include "watcher/operations/text_util.h"

namespace ostrel {

namespace {

// Task files are small; this leaves a pasted screenshot's worth of room in one reply.
constexpr std::size_t kMaxTaskBytes = 16 * 1024 * 1024;

// A task file a client may read or write: an accepted item that is an existing regular file,
// opened below the place it was accepted in (what was checked is what is acted on).
struct TaskFileCheck {
  std::optional<fs::path> path;
  std::string message;
  std::optional<std::pair<BeneathRoot, fs::path>> beneath;
};

TaskFileCheck check_task_file(const std::string& client_path, const OperationContext& ctx) {
  auto item = ctx.policy().item(client_path);
  if (!item) return {std::nullopt, "Not a task or inbox item: " + client_path, {}};
  std::error_code ec;
  if (!fs::is_regular_file(item->path, ec))
    return {std::nullopt, "File not found: " + client_path, {}};
  std::string error;
  auto beneath = BeneathRoot::open_for(item->root, item->path, &error);
  if (!beneath) return {std::nullopt, error, {}};
  return {item->path, "", std::move(beneath)};
}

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

HandlerResult handle_get_project_tasks(const ojson& request, const OperationContext& ctx) {
  std::string project_path = json_string(request, "project_path");
  ojson reply = make_reply("project_tasks");
  reply["project_path"] = project_path;
  reply["items"] = ojson::array();
  auto project = ctx.policy().project(project_path);
  if (!project) {
    reply["success"] = false;
    reply["message"] = "Not a known project: " + project_path;
    return HandlerResult::of(std::move(reply));
  }
  for (const auto& entry : scan_inbox_items(*project)) reply["items"].push_back(entry.to_json());
  reply["success"] = true;
  return HandlerResult::of(std::move(reply));
}

HandlerResult handle_read_task_content(const ojson& request, const OperationContext& ctx) {
  std::string task_path = json_string(request, "task_path");
  ojson reply = make_reply("read_task_content_result");
  auto fail = [&](const std::string& message) {
    reply["success"] = false;
    reply["task_path"] = task_path;
    reply["message"] = message;
    return HandlerResult::of(std::move(reply));
  };
  auto check = check_task_file(task_path, ctx);
  if (!check.path) return fail(check.message);
  std::string error;
  auto text = read_task_text(check, &error);
  if (!text) return fail(error);
  reply["success"] = true;
  reply["task_path"] = task_path;
  reply["content"] = std::move(*text);
  return HandlerResult::of(std::move(reply));
}

HandlerResult handle_save_task_content(const ojson& request, const OperationContext& ctx) {
  std::string task_path = json_string(request, "task_path");
  std::string content = json_string(request, "content");
  ojson reply = make_reply("save_task_content_result");
  auto fail = [&](const std::string& message) {
    reply["success"] = false;
    reply["task_path"] = task_path;
    reply["message"] = message;
    return HandlerResult::of(std::move(reply));
  };
  auto check = check_task_file(task_path, ctx);
  if (!check.path) return fail(check.message);
  if (auto err = check.beneath->first.write_atomic(check.beneath->second, content))
    return fail(*err);
  reply["success"] = true;
  reply["task_path"] = task_path;
  return HandlerResult::of(std::move(reply));
}

std::string update_task_text(std::string_view text, const std::string& title,
                             const std::string& done_when) {
  std::vector<std::string> lines = split_lines(text);
  bool has_title = false;
  bool has_done_when = false;
  for (auto& line : lines) {
    if (!has_title && line.starts_with("# ")) {
      line = "# " + title;
      has_title = true;
    } else if (line.starts_with("**Done when:**")) {
      line = "**Done when:** " + done_when;
      has_done_when = true;
    }
  }
  if (!has_title) lines.insert(lines.begin(), "# " + title);
  if (!has_done_when && !done_when.empty()) {
    std::size_t at = 1;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (!lines[i].starts_with("**") || lines[i].find(":**") == std::string::npos) break;
      at = i + 1;
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), "**Done when:** " + done_when);
  }
  return join_lines(lines);
}

HandlerResult handle_update_task_item(const ojson& request, const OperationContext& ctx) {
  std::string task_path = json_string(request, "task_path");
  std::string title = json_string(request, "title");
  std::string done_when = json_string(request, "done_when");
  ojson reply = make_reply("update_task_item_result");
  auto fail = [&](const std::string& message) {
    reply["success"] = false;
    reply["message"] = message;
    return HandlerResult::of(std::move(reply));
  };
  auto check = check_task_file(task_path, ctx);
  if (!check.path) return fail(check.message);
  std::string error;
  auto text = read_task_text(check, &error);
  if (!text) return fail(error);
  const auto& [root, relative] = *check.beneath;
  if (auto err = root.write_atomic(relative, update_task_text(*text, title, done_when))) {
    return fail(*err);
  }
  reply["success"] = true;
  return HandlerResult::of(std::move(reply));
}

HandlerResult handle_open_path(const ojson& request, const OperationContext& ctx) {
  std::string path = json_string(request, "path");
  ojson reply = make_reply_without_timestamp("open_path_result");
  auto fail = [&](const std::string& error) {
    reply["success"] = false;
    reply["error"] = error;
    return HandlerResult::of(std::move(reply));
  };
  if (path.empty() || path.find('\0') != std::string::npos) return fail("Path not found: " + path);
  fs::path canonical = canonical_form(path);
  if (!entry_exists(canonical)) return fail("Path not found: " + path);
  if (!ctx.opener) return fail("No opener is available");
  if (auto err = ctx.opener->open(canonical.string()))
    return fail("Could not open " + path + ": " + *err);
  reply["success"] = true;
  reply["path"] = path;
  return HandlerResult::of(std::move(reply));
}

}  // namespace ostrel
