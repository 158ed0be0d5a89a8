// delete_task_item (a task is never deleted: it moves to its inbox's `closed` folder) and
// restore_task_item, which undoes it.
#include "core/beneath.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"
#include "watcher/operations/item_operations.h"

namespace ostrel {

namespace {

// Maps the folder directly below the inbox that a closed item came from to the record counter it
// lowers. A source with no row, such as "closed", lowers no folder counter.
const std::pair<const char*, const char*> kSourceCounters[] = {
    {"unrefined", "unrefined_task_count"}, {"auto-refined", "auto_refined_task_count"},
    {"refined", "refined_task_count"},     {"later", "later_task_count"},
    {"built", "built_task_count"},         {"ux-issues", "usability_issue_count"},
};

// Lowers the counter only if it exists, is an integer and is above zero, so 1 becomes 0 and 0
// stays 0. A missing key is not created.
void lower_count(ojson& record, const char* key) {
  auto it = record.find(key);
  if (it != record.end() && it->is_number_integer() && it->get<long long>() > 0) {
    *it = it->get<long long>() - 1;
  }
}

// Until the next scan replaces it, the repository's record shows the task as closed.
void adjust_counts(RequestContext& ctx, const fs::path& repo, const std::string& source) {
  // Both sides are compared in canonical form rather than as spelled.
  fs::path canonical_repo = canonical_form(repo);
  for (const Registry::Entry& entry : ctx.registry().entries()) {
    if (canonical_form(entry.key) != canonical_repo) continue;
    // Only the first matching entry is patched. With no match, no record changes.
    ctx.service.update_project_record(entry.key, [&](ojson& record) {
      for (const auto& [folder, key] : kSourceCounters) {
        if (source == folder) lower_count(record, key);
      }
      // The closed count rises only when the key already exists as an integer.
      auto closed = record.find("closed_task_count");
      if (closed != record.end() && closed->is_number_integer()) {
        *closed = closed->get<long long>() + 1;
      }
      if (source != "closed") lower_count(record, "pending_task_count");
    });
    return;
  }
}

// The inbox folder an item is closed in: the nearest `.in` above it inside its place, else its own
// folder (or, for an item already in a `closed` folder outside any `.in`, the folder above that).
fs::path closing_inbox(const AcceptedItem& item) {
  // Walks up from the item's folder and stops after checking the root itself. Example: root /p and
  // item /p/a/.in/refined/t.md give /p/a/.in.
  for (fs::path dir = item.path.parent_path(); lexically_within(dir, item.root);
       dir = dir.parent_path()) {
    if (dir.filename() == ".in") return dir;
    if (dir == item.root) break;
  }
  fs::path parent = item.path.parent_path();
  // Example: /p/x/closed/t.md with no .in above gives /p/x, so the item is placed again in that
  // same closed folder under a free name. The root itself never counts as the closed folder.
  if (parent.filename() == "closed" && strictly_within(parent, item.root))
    return parent.parent_path();
  return parent;
}

}  // namespace

HandlerResult handle_delete_task_item(const ojson& request, RequestContext& ctx) {
  std::string item_path = json_string(request, "item_path");
  ojson reply = make_reply("delete_task_item_result");
  auto item = ctx.paths().item(item_path);
  if (!item) {
    return failure(std::move(reply), {{"message", "Not a task or inbox item: " + item_path},
                                      {"original_path", item_path}});
  }
  const fs::path& path = item->path;
  if (!entry_exists(path)) {
    return failure(std::move(reply),
                   {{"message", "File not found: " + item_path}, {"original_path", path.string()}});
  }

  fs::path inbox = closing_inbox(*item);
  fs::path closed_dir = inbox / "closed";
  auto fail = [&reply](const std::string& message, const std::string& original) {
    return failure(std::move(reply), {{"message", message}, {"original_path", original}});
  };
  // Acted on below the place the item was accepted in, without following a link.
  std::string error;
  // On failure, error holds the message that is sent back. On success it yields the root handle
  // and the item's path relative to that root.
  auto beneath = BeneathRoot::open_for(item->root, path, &error);
  if (!beneath) return fail(error, path.string());
  const auto& [root, relative] = *beneath;
  fs::path closed_relative = closed_dir.lexically_relative(item->root);
  if (auto err = root.make_dirs(closed_relative)) return fail(*err, path.string());
  // A clash with a file already in closed gets a counter-style name instead of replacing it.
  // placed.path is the final name, sent back as closed_path for restore_task_item.
  auto placed = root.move_into_free_name(relative, root, closed_relative, path.filename().string(),
                                         ClashStyle::counter);
  if (!placed.ok) return fail(placed.error, path.string());

  // The first component below the inbox names the source: later/t.md gives "later", while a file
  // directly in the inbox, t.md, counts as "unrefined".
  fs::path rel = path.lexically_relative(inbox);
  std::string source =
      std::distance(rel.begin(), rel.end()) > 1 ? rel.begin()->string() : "unrefined";
  // The inbox's parent is the repository whose record is patched: /p/a/.in gives /p/a.
  adjust_counts(ctx, inbox.parent_path(), source);
  log_info("Closed '" + path.filename().string() + "' into " + closed_dir.string());

  reply["success"] = true;
  reply["message"] = "Moved to closed: " + path.filename().string();
  reply["original_path"] = path.string();
  reply["closed_path"] = placed.path.string();
  return HandlerResult::of(std::move(reply)).then(FollowUp::scan());
}

HandlerResult handle_restore_task_item(const ojson& request, RequestContext& ctx) {
  std::string item_path = json_string(request, "item_path");
  std::string closed_path = json_string(request, "closed_path");
  ojson reply = make_reply("restore_task_item_result");
  // An empty closed path is refused before any path lookup.
  if (closed_path.empty()) {
    return failure(std::move(reply),
                   {{"message", "Nothing to restore: the closed path is missing"}});
  }
  const PathPolicy& policy = ctx.paths();
  auto closed = policy.item(closed_path);
  // The closed item must sit directly in a folder named closed.
  if (!closed || closed->path.parent_path().filename() != "closed") {
    return failure(std::move(reply), {{"message", "Not a closed task: " + closed_path}});
  }
  if (!entry_exists(closed->path))
    return failure(std::move(reply), {{"message", "File not found: " + closed_path}});
  auto original = policy.item(item_path);
  // Undo puts a task back where it was: in the same inbox, outside the closed folder.
  if (!original || original->root != closed->root ||
      lexically_within(original->path, closed->path.parent_path())) {
    return failure(std::move(reply), {{"message", "Cannot restore to " + item_path}});
  }
  const fs::path& dest = original->path;
  auto fail = [&reply](const std::string& message) {
    return failure(std::move(reply), {{"message", message}});
  };
  // Checked here to give a clear message. move_no_replace refuses again below if the destination
  // appears in between.
  if (entry_exists(dest)) return fail("Cannot restore: " + dest.string() + " already exists");
  std::string error;
  auto beneath = BeneathRoot::open_for(closed->root, closed->path, &error);
  if (!beneath) return fail(error);
  const auto& [root, relative] = *beneath;
  fs::path dest_relative = dest.lexically_relative(closed->root);
  // Parent folders of the destination are recreated if they are gone. A destination directly at
  // the root needs none.
  if (dest_relative.has_parent_path()) {
    if (auto err = root.make_dirs(dest_relative.parent_path())) return fail(*err);
  }
  auto moved = root.move_no_replace(relative, root, dest_relative);
  if (moved.status == MoveStatus::target_exists) {
    return failure(std::move(reply),
                   {{"message", "Cannot restore: " + dest.string() + " already exists"}});
  }
  if (moved.status != MoveStatus::moved)
    return failure(std::move(reply), {{"message", moved.error}});
  log_info("Restored '" + dest.filename().string() + "' from " + closed->path.string());
  reply["success"] = true;
  reply["message"] = "Restored " + dest.filename().string();
  // No record counters are patched on restore; only the follow-up scan is requested.
  return HandlerResult::of(std::move(reply)).then(FollowUp::scan());
}

}  // namespace ostrel
