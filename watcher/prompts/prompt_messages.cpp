// broadcast_prompt, get_prompt_executions, delete_broadcast_instances, cancel_prompt_execution,
// get_timeline, and the module's installation.
#include "watcher/prompts/prompt_messages.h"

#include <algorithm>
#include <atomic>
#include <set>

#include "core/encoding.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/utf8_text.h"
#include "watcher/operations/item_operations.h"
#include "watcher/path_policy.h"
#include "watcher/prompts/prompt_files.h"
#include "watcher/prompts/prompts_module.h"
#include "watcher/varnholt_service.h"

namespace ostrel {

namespace {

// The installed module, published by install_prompts and cleared by its handle's deleter. Handlers
// and hooks load it on each call and do nothing when it is null.
std::atomic<PromptsModule*> g_module{nullptr};

constexpr std::size_t kMaxPromptFileBytes = 1024 * 1024;

// The reply for a request refused before any work: success false, zero under the caller's own
// count key ("copied_count" or "deleted_count"), and zero failed.
HandlerResult early_failure(ojson reply, const std::string& message, const char* count_key) {
  reply["success"] = false;
  reply[count_key] = 0;
  reply["failed_count"] = 0;
  reply["message"] = message;
  return HandlerResult::of(std::move(reply));
}

ojson failure_entry(const std::string& project, const std::string& reason) {
  ojson f = ojson::object();
  f["project"] = project;
  f["reason"] = reason;
  return f;
}

// The canonical project path and the file actually written there; its name can differ from the
// requested one after a name clash.
struct Copy {
  fs::path project;
  fs::path prompt_file;
};

// Writes the copy into one project; the reason when it could not.
std::optional<std::string> write_copy(const std::string& target, RequestContext& ctx,
                                      const std::string& name, const std::string& content,
                                      std::vector<Copy>& copies) {
  std::error_code ec;
  // Checks run in order: the folder exists, the path is a known project, then whether that project
  // was already written.
  if (!fs::is_directory(target, ec)) return "Project path not found";
  auto project = ctx.paths().project(target);
  if (!project) return "Not a known project";
  // The same project named twice (two spellings of one path) gets one copy.
  for (const Copy& c : copies) {
    // Comparing canonical project paths makes a repeated target a silent no-op, not a failure.
    if (c.project == *project) return std::nullopt;
  }
  const fs::path inbox = *project / ".in";
  fs::create_directories(inbox, ec);
  if (ec) return ec.message();
  // The inbox is checked in canonical form after it is created, so a ".in" that resolves outside
  // the project is refused.
  if (!lexically_within(canonical_form(inbox), *project)) return "Inbox lies outside the project";
  // When the name is taken, a timestamped name is picked; placed.path records the name that was
  // used.
  PlacedOutcome placed = create_file_free_name(inbox, name, content, ClashStyle::timestamp);
  if (!placed.ok) return placed.error;
  log_info("Broadcast '" + name + "' to " + project->string());
  copies.push_back({*project, placed.path});
  return std::nullopt;
}

// The runs of a broadcast's copies; a copy without instructions is skipped.
std::vector<PromptJob> jobs_for(const std::string& guid, const std::vector<Copy>& copies,
                                const WatcherSettings& settings) {
  std::vector<PromptJob> jobs;
  for (const Copy& copy : copies) {
    // Each copy is read back from disk when the job is built. A read error is logged and treated
    // as empty text, so that copy is skipped.
    TextRead read = read_text_file(copy.prompt_file, kMaxPromptFileBytes);
    if (!read.ok())
      log_error("Could not read prompt file " + copy.prompt_file.string() + ": " + read.error);
    std::string text = read.ok() ? extract_prompt_content(read.content) : "";
    if (text.empty()) {
      log_warning("Empty prompt content for " + copy.prompt_file.string() + ", skipping");
      continue;
    }
    PromptJob job;
    job.broadcast_guid = guid;
    job.project_path = copy.project;
    job.prompt_file = copy.prompt_file;
    job.prompt_text = std::move(text);
    // The agent defaults to "claude", and the limit is seconds times 1000; e.g. 1.5 s becomes 1500
    // ms. refiner.agent below applies the same rule.
    job.agent = settings.agent_command.empty() ? "claude" : settings.agent_command;
    job.time_limit =
        std::chrono::milliseconds(static_cast<long long>(settings.prompt_timeout_seconds * 1000));
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// The source gets the broadcast's identifier, unless it carries one already.
void mark_source(const fs::path& source, const std::string& guid) {
  TextRead read = read_text_file(source, kMaxPromptFileBytes);
  std::optional<std::string> error;
  if (!read.ok()) {
    // A missing source is reported as "file is gone". When mark_source_text returns nullopt,
    // nothing is written and nothing is logged.
    error = read.missing ? "file is gone" : read.error;
  } else if (auto marked = mark_source_text(read.content, guid)) {
    error = write_file_atomic(source, *marked);
  }
  if (error) log_warning("Could not update source task with broadcast GUID: " + *error);
}

}  // namespace

PromptsModule* prompts_module() {
  return g_module.load();
}

// Validates targets, resolves the source file or title, and builds the name and content once for
// all targets. It then writes one copy per target, marks the source, and replies, queuing a scan
// and optionally the runs.
HandlerResult handle_broadcast_prompt(const ojson& request, RequestContext& ctx) {
  ojson reply = make_reply("broadcast_prompt_result");
  std::vector<std::string> targets;
  // This check runs before the emptiness check, so a malformed list gets its own message.
  if (!read_string_list(request, "target_projects", targets)) {
    return early_failure(std::move(reply), "target_projects must be a list of paths",
                         "copied_count");
  }
  const std::string task_path = json_string(request, "task_path");
  const std::string title = trim(json_string(request, "title"));
  const bool execute = json_bool(request, "execute", true);
  if (targets.empty())
    return early_failure(std::move(reply), "No target projects specified", "copied_count");

  // A fresh identifier is made for every broadcast, shared by all its copies and the source.
  const std::string guid = uuid_v4();
  std::string source_text;
  std::optional<fs::path> source;
  if (!task_path.empty()) {
    auto item = ctx.paths().item(task_path);
    // An unknown item and an unreadable file both get the same "Task file not found" reply.
    TextRead read = item ? read_text_file(item->path, kMaxPromptFileBytes) : TextRead{};
    if (!item || !read.ok()) {
      return early_failure(std::move(reply), "Task file not found: " + task_path, "copied_count");
    }
    source = item->path;
    source_text = std::move(read.content);
  } else if (title.empty()) {
    return early_failure(std::move(reply), "Either task_path or title must be provided",
                         "copied_count");
  }

  const std::string name = prompt_file_name(title, source ? source->filename().string() : "");
  const std::string content = broadcast_copy_text(source_text, title, guid);
  std::vector<Copy> copies;
  ojson failures = ojson::array();
  for (const std::string& target : targets) {
    std::optional<std::string> reason;
    // An exception while writing one target becomes that target's failure reason, and the loop
    // goes on with the rest.
    try {
      reason = write_copy(target, ctx, name, content, copies);
    } catch (const std::exception& e) {
      reason = e.what();
    }
    if (reason) {
      log_error("Error broadcasting to " + target + ": " + *reason);
      failures.push_back(failure_entry(target, *reason));
    }
  }
  // The source is marked even when every copy failed; marking errors are only logged and do not
  // change the reply.
  if (source) mark_source(*source, guid);

  const std::size_t copied = copies.size();
  const std::size_t failed = failures.size();
  // For example, three targets with two written and one refused give success false, copied 2,
  // failed 1, and "Broadcast 2 task(s), 1 failed".
  reply["success"] = failed == 0;
  reply["broadcast_guid"] = guid;
  reply["copied_count"] = copied;
  reply["failed_count"] = failed;
  std::string message = "Broadcast " + std::to_string(copied) + " task(s)";
  if (failed) message += ", " + std::to_string(failed) + " failed";
  reply["message"] = message;
  // No failures are sent as null, not as an empty array.
  reply["failures"] = failures.empty() ? ojson(nullptr) : failures;

  HandlerResult result = HandlerResult::of(std::move(reply));
  // A refused or missing target fails alone: the copies that were written run all the same.
  if (copied > 0) {
    result.then(FollowUp::scan());
    if (execute) {
      // Started once the reply is out, so it comes before the first status push.
      auto settings = ctx.service.settings();
      // The copies and settings are captured by value because the worker runs after the handler
      // has returned. The module is looked up again then, since it may have been removed
      // meanwhile.
      result.then(FollowUp::worker([guid, copies, settings] {
        PromptsModule* module = prompts_module();
        std::vector<PromptJob> jobs = jobs_for(guid, copies, *settings);
        if (module && !jobs.empty()) module->runner.submit(std::move(jobs));
      }));
    }
  }
  return result;
}

HandlerResult handle_get_prompt_executions(const ojson&, RequestContext&) {
  ojson reply = make_reply("prompt_executions");
  PromptsModule* module = prompts_module();
  reply["executions"] = module ? module->runner.executions() : ojson::array();
  return HandlerResult::of(std::move(reply));
}

HandlerResult handle_cancel_prompt_execution(const ojson& request, RequestContext&) {
  ojson reply = make_reply("cancel_prompt_execution_result");
  const std::string id = json_string(request, "execution_id");
  const std::string guid = json_string(request, "broadcast_guid");
  PromptsModule* module = prompts_module();
  if (id.empty() && guid.empty()) {
    return failure(std::move(reply), {{"cancelled_count", 0},
                                      {"message", "No execution_id or broadcast_guid provided"}});
  }
  std::size_t count = 0;
  if (module) {
    // When both are given, the execution id wins and the broadcast identifier is ignored.
    count =
        !id.empty() ? module->runner.cancel_execution(id) : module->runner.cancel_broadcast(guid);
  }
  if (count > 0) log_info("Cancelled " + std::to_string(count) + " prompt run(s)");
  // Success means at least one run was newly cancelled; with no module installed the count stays
  // 0.
  reply["success"] = count > 0;
  reply["cancelled_count"] = count;
  reply["message"] = count > 0 ? "Cancelled " + std::to_string(count) + " run(s)"
                               : std::string("No queued or running prompt matches");
  return HandlerResult::of(std::move(reply));
}

HandlerResult handle_delete_broadcast_instances(const ojson& request, RequestContext& ctx) {
  ojson reply = make_reply("delete_broadcast_instances_result");
  // The identifier is trimmed here, because carries_broadcast needs an exact match.
  const std::string guid = trim(json_string(request, "broadcast_guid"));
  if (guid.empty())
    return early_failure(std::move(reply), "No broadcast GUID provided", "deleted_count");

  int closed = 0;
  std::set<fs::path> touched, seen;
  ojson failures = ojson::array();
  try {
    for (const auto& [key, record] : ctx.registry().items()) {
      // Registry entries are canonicalised and deduplicated, so two keys for one project walk its
      // inbox once.
      const fs::path project = canonical_form(json_string(record, "path", key));
      if (!seen.insert(project).second) continue;
      const fs::path inbox = project / ".in";
      const fs::path closed_dir = inbox / "closed";
      std::error_code ec;
      if (!fs::is_directory(inbox, ec)) continue;
      // Collected first: closing a file changes the tree being walked.
      std::vector<fs::path> matches;
      for (auto it = fs::recursive_directory_iterator(inbox, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The "closed" folder is neither read nor descended into, so copies already closed are not
        // moved again.
        if (it->path() == closed_dir) {
          it.disable_recursion_pending();
          continue;
        }
        if (!it->is_regular_file(ec) || it->is_symlink(ec) || it->path().extension() != ".md")
          continue;
        TextRead read = read_text_file(it->path(), kMaxPromptFileBytes);
        if (read.ok() && carries_broadcast(read.content, guid)) matches.push_back(it->path());
      }
      // Moving happens only after the walk, and the closed folder is created only when there is
      // something to move.
      for (const fs::path& file : matches) {
        fs::create_directories(closed_dir, ec);
        PlacedOutcome placed = ec ? PlacedOutcome{false, {}, ec.message()}
                                  : move_into_free_name(file, closed_dir, file.filename().string(),
                                                        ClashStyle::counter);
        if (placed.ok) {
          ++closed;
          touched.insert(project);
        } else {
          // The failure names the project by its folder name only.
          failures.push_back(failure_entry(project.filename().string(), placed.error));
        }
      }
    }
  } catch (const std::exception& e) {
    return early_failure(std::move(reply), e.what(), "deleted_count");
  }
  const int failed = static_cast<int>(failures.size());
  if (closed == 0 && failed == 0) {
    // Nothing found and nothing failed gives a failure reply and no scan.
    return early_failure(std::move(reply), "No matching broadcast items found", "deleted_count");
  }
  // Success needs at least one closed copy, even with failures. For example, 3 closed and 1 failed
  // gives "Deleted 3 of 4 instance(s) (1 failed)".
  reply["success"] = closed > 0;
  reply["deleted_count"] = closed;
  reply["failed_count"] = failed;
  reply["message"] = failed == 0 ? "Deleted " + std::to_string(closed) + " instance(s) from " +
                                       std::to_string(touched.size()) + " project(s)"
                                 : "Deleted " + std::to_string(closed) + " of " +
                                       std::to_string(closed + failed) + " instance(s) (" +
                                       std::to_string(failed) + " failed)";
  reply["failures"] = failures.empty() ? ojson(nullptr) : failures;
  HandlerResult result = HandlerResult::of(std::move(reply));
  if (closed > 0) result.then(FollowUp::scan());
  return result;
}

HandlerResult handle_get_timeline(const ojson& request, RequestContext& ctx) {
  ojson reply = make_reply("timeline");
  const std::string before = json_string(request, "before");
  // The limit defaults to 100 and is clamped to 1..1000, so 5000 becomes 1000 and 0 becomes 1.
  const auto limit =
      static_cast<std::size_t>(std::clamp<long long>(json_int(request, "limit", 100), 1, 1000));
  PromptsModule* module = prompts_module();
  // The cache is keyed by (before, limit). On a miss the timeline is collected from the registry
  // and stored; with no module it is collected every time and not stored.
  std::optional<ojson> result = module ? module->timeline.get(before, limit) : std::nullopt;
  if (!result) {
    result = collect_timeline(ctx.registry(), before, limit);
    if (module) module->timeline.put(before, limit, *result);
  }
  reply["events"] = (*result)["events"];
  reply["has_more"] = (*result)["has_more"];
  return HandlerResult::of(std::move(reply));
}

HandlerResult handle_set_auto_refine_feature(const ojson& request, RequestContext&) {
  // Answered by the status push to every client.
  if (PromptsModule* m = prompts_module())
    m->refiner.set_enabled(json_bool(request, "enabled", false));
  return HandlerResult::none();
}

HandlerResult handle_set_auto_refine_paused(const ojson& request, RequestContext&) {
  if (PromptsModule* m = prompts_module())
    m->refiner.set_paused(json_bool(request, "paused", true));
  return HandlerResult::none();
}

// Wires the runner and refiner hooks to the service, creates the module, publishes its pointer,
// and registers the snapshot sources that read from it.
std::shared_ptr<void> install_prompts(VarnholtService& service) {
  PromptRunner::Hooks hooks;
  hooks.push = [&service](const ojson& record) {
    ojson message = make_reply("prompt_execution_status");
    // Every field of the run record is copied into a prompt_execution_status message sent to all
    // clients.
    for (const auto& [key, value] : record.items()) message[key] = value;
    service.broadcast_message(message);
  };
  hooks.succeeded = [&service](const PromptJob& job) {
    // A successful listed run moves its prompt file to "built"; a failed move is only logged.
    ojson moved = move_task_item(job.prompt_file, "built", std::nullopt, std::nullopt,
                                 service.settings()->inbox.organisation);
    if (!json_bool(moved, "success", false)) {
      log_warning("Prompt executed but move failed: " +
                  json_string(moved, "message", json_string(moved, "error")));
    }
  };
  // Each run end, success or failure, asks for a debounced scan.
  hooks.finished = [&service] { service.debounced_scan(); };

  AutoRefiner::Hooks refiner;
  refiner.push = [&service](const ojson& status) {
    ojson message = make_reply("auto_refine_status");
    for (const auto& [key, value] : status.items()) message[key] = value;
    service.broadcast_message(message);
  };
  // Candidates are projects with an inbox and a positive unrefined count, canonicalised,
  // deduplicated and kept in registry order.
  refiner.candidates = [&service] {
    std::vector<fs::path> found;
    std::set<fs::path> seen;
    RegistryPtr registry = service.projects();
    for (const auto& [key, record] : registry->items()) {
      if (!json_bool(record, "has_in_dir", false) ||
          json_int(record, "unrefined_task_count", 0) <= 0)
        continue;
      fs::path project = canonical_form(json_string(record, "path", key));
      if (seen.insert(project).second) found.push_back(project);
    }
    return found;
  };
  refiner.submit = [](PromptJob job) {
    PromptsModule* m = prompts_module();
    // An empty id means no run was started: the module is gone or the runner returned no id.
    if (!m) return std::string();
    auto ids = m->runner.submit({std::move(job)});
    return ids.empty() ? std::string() : ids.front();
  };
  refiner.cancel = [](const std::string& id) {
    if (PromptsModule* m = prompts_module()) m->runner.cancel_execution(id);
  };
  refiner.agent = [&service] {
    auto settings = service.settings();
    return std::pair{
        settings->agent_command.empty() ? std::string("claude") : settings->agent_command,
        std::chrono::milliseconds(static_cast<long long>(settings->prompt_timeout_seconds * 1000))};
  };
  auto module = std::make_shared<PromptsModule>(std::move(hooks), std::move(refiner));
  // The pointer is published before the snapshot sources are registered; each source looks it up
  // when called.
  g_module.store(module.get());
  service.snapshot_sources().set("auto_refine_status", [] {
    PromptsModule* m = prompts_module();
    return m ? m->refiner.status() : ojson::object();
  });
  SnapshotSources& sources = service.snapshot_sources();
  sources.set("prompt_executions", [] {
    PromptsModule* m = prompts_module();
    return m ? m->runner.executions() : ojson::array();
  });
  const Platform& platform = service.platform();
  // The platform is captured by reference, so it must outlive the registered source.
  sources.set("editor_available", [&platform] {
    return ojson(platform.editor && platform.editor->editor().has_value());
  });
  // The handlers find no module once the handle is dropped; the runner then ends its runs.
  return std::shared_ptr<void>(module.get(), [module](void*) mutable {
    g_module.store(nullptr);
    module.reset();
  });
}

}  // namespace ostrel
