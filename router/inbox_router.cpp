/*
 * Routes Markdown notes from the primary inbox into the `.in` folder of a project and counts what
 * happened. A pass first lists the inbox. For each note it reads at most kNoteClassifiedBytes,
 * then asks the filter rules, then the LLM fallback, then the embedding fallback. The note moves
 * only on a rule's target or an "auto" answer. Targets are resolved to project inboxes through a
 * cache that is emptied at the start of each pass. route_files, route_all and reload_filters all
 * hold run_mutex_, so none of them overlaps another.
 */
#include "router/inbox_router.h"

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <vector>

#include "core/file_io.h"
#include "core/log.h"
#include "core/utf8_text.h"
#include "router/router_config.h"

namespace ostrel {

namespace {

// Joins "count label" pairs with commas. For example, {{2, "moved"}, {0, "skipped"}} gives "2
// moved, 0 skipped"; an empty list gives an empty string.
std::string count_list(std::initializer_list<std::pair<int, const char*>> counts) {
  std::string out;
  for (const auto& [n, label] : counts) {
    if (!out.empty()) out += ", ";
    out += std::to_string(n) + " " + label;
  }
  return out;
}

// Only the bytes A to Z change, so the bytes of multibyte UTF-8 pass through unaltered.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Formats with exactly three decimals for the log; for example, 0.4 becomes "0.400".
std::string three_decimals(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", value);
  return buf;
}

// A note is a regular file (or a link to one) whose extension is ".md" in any letter case.
bool is_note(const fs::directory_entry& entry) {
  // The error_code form makes an entry that vanished or cannot be examined count as not a note,
  // instead of throwing. is_regular_file follows links and rejects folders and pipes.
  std::error_code ec;
  if (!entry.is_regular_file(ec)) return false;
  // A file named exactly ".md" has an empty extension under std::filesystem, so it is not a note;
  // "Upper-ACME.MD" lowers to ".md" and is one.
  return ascii_lower(entry.path().extension().string()) == ".md";
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // Returns false rather than throwing when either folder is missing or the two cannot be
  // compared.
  return fs::equivalent(a, b, ec);
}

}  // namespace

ojson FileRouteResult::to_json() const {
  return {{"moved", moved},
          {"skipped", skipped},
          {"errors", errors},
          {"llm_routed", llm_routed},
          {"llm_suggested", llm_suggested},
          {"embedding_routed", embedding_routed},
          {"embedding_suggested", embedding_suggested}};
}

std::string FileRouteResult::summary() const {
  return count_list({{moved, "moved"},
                     {skipped, "skipped"},
                     {errors, "errors"},
                     {llm_routed, "llm-routed"},
                     {llm_suggested, "llm-suggested"},
                     {embedding_routed, "embedding-routed"},
                     {embedding_suggested, "embedding-suggested"}});
}

ojson ReminderRouteResult::to_json() const {
  return {{"moved", moved}, {"skipped", skipped}, {"errors", errors}, {"llm_routed", llm_routed}};
}

std::string ReminderRouteResult::summary() const {
  return count_list(
      {{moved, "moved"}, {skipped, "skipped"}, {errors, "errors"}, {llm_routed, "llm-routed"}});
}

InboxRouter::InboxRouter(const ojson& config, std::shared_ptr<ReminderStore> store)
    : InboxRouter(config, std::move(store), RouterFallbacks{}) {
  // Built after delegation because it needs matcher_.filters_path(), which exists only once
  // matcher_ has been constructed.
  fallbacks_ = make_router_fallbacks(config, matcher_.filters_path());
}

InboxRouter::InboxRouter(const ojson& config, std::shared_ptr<ReminderStore> store,
                         RouterFallbacks fallbacks)
    : matcher_(expand_user(inbox_routing_settings(config).filters_path)),
      store_(std::move(store)),
      fallbacks_(std::move(fallbacks)) {
  InboxRoutingSettings settings = inbox_routing_settings(config);
  enabled_ = settings.enabled;
  inbox_dir_ = expand_user(settings.inbox_dir);
}

void InboxRouter::reload_filters() {
  std::lock_guard<std::mutex> lock(run_mutex_);
  // Held under the run lock so that a pass never sees the rules change partway through.
  matcher_.load_filters();
  log_info("Reloaded inbox routing filters");
}

FileRouteResult InboxRouter::route_files() {
  std::lock_guard<std::mutex> lock(run_mutex_);
  return route_files_locked();
}

// Callers must hold run_mutex_. std::mutex is not recursive, so route_all calls this function
// rather than route_files.
FileRouteResult InboxRouter::route_files_locked() {
  FileRouteResult result;
  // When disabled, returns an all-zero result and leaves the inbox untouched.
  if (!enabled_) return result;
  // Emptied on each pass, so project folders made or removed since the previous pass are checked
  // again.
  project_inboxes_.clear();
  std::error_code ec;
  if (!fs::is_directory(inbox_dir_, ec)) {
    // A missing inbox is only a warning: the result's error stays empty, and a later pass routes
    // the inbox once it exists.
    log_warning("Inbox directory does not exist: " + inbox_dir_.string());
    return result;
  }
  // List first: the loop moves entries out of the folder it would be reading.
  std::vector<fs::path> notes;
  // increment(ec) ends the listing at the first error instead of throwing; that error is reported
  // just below.
  for (fs::directory_iterator it(inbox_dir_, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_note(*it)) notes.push_back(it->path());
  }
  if (ec) {
    // The whole pass fails before any note is moved.
    result.error = ec.message() + ": " + inbox_dir_.string();
    return result;
  }
  for (const fs::path& path : notes) {
    try {
      // An exception from one note counts as one error, and the pass goes on with the remaining
      // notes.
      route_one_file(path, result);
    } catch (const std::exception& e) {
      log_error("Error routing " + path.filename().string() + ": " + e.what());
      ++result.errors;
    }
  }
  // A pass that only skipped notes writes no summary line; the per-note lines still explain each
  // skip.
  if (result.moved > 0 || result.errors > 0 || result.llm_suggested > 0 ||
      result.embedding_suggested > 0) {
    log_info("File routing complete: " + result.summary());
  }
  return result;
}

void InboxRouter::route_one_file(const fs::path& path, FileRouteResult& result) {
  const std::string name = path.filename().string();
  // Stays empty when the note cannot be read or is not valid UTF-8, so the rules and classifiers
  // then see only the name.
  std::string content;
  // Only the start of a note is classified: the rules and classifiers see this much at most,
  // whatever the note's size, and the move itself never reads the note into memory.
  TextRead read = read_text_file(path, kNoteClassifiedBytes);
  if (!read.ok()) {
    log_warning("Could not read " + name + ": " + read.error);
  } else if (!is_ascii(read.content) && !is_valid_utf8(read.content, read.truncated)) {
    // Text that is not UTF-8 says nothing reliable; the name alone decides. (Plain ASCII, most
    // notes, is valid without checking each sequence.)
    log_warning("Could not read " + name + ": not valid UTF-8");
  } else {
    content = std::move(read.content);
    // A read cut inside a multibyte character ends in a partial sequence. Keeping only the
    // complete prefix leaves the text valid UTF-8.
    if (read.truncated) content.resize(drop_cut_utf8_tail(content).size());
  }

  std::optional<std::string> target = matcher_.match(name, content);
  // Said at INFO so that a note left in the inbox has its reason in the log.
  if (!target) log_info("No rule matched " + name);
  // The LLM is asked only when no rule matched.
  if (!target && fallbacks_.llm) {
    auto answer = fallbacks_.llm->classify_project(name, content);
    // Only an "auto" answer moves the note. A suggestion is logged and counted, and the embedding
    // matcher may still decide.
    if (answer && answer->confidence == "auto") {
      target = answer->target;
      ++result.llm_routed;
      log_info("LLM auto-routed '" + name + "' -> '" + answer->target + "' (" + answer->reasoning +
               ")");
    } else if (answer) {
      log_info("LLM suggests '" + name + "' -> '" + answer->target + "' (" + answer->reasoning +
               ")");
      ++result.llm_suggested;
    }
  }
  // Asked only when neither a rule nor an LLM "auto" answer gave a target; an LLM suggestion does
  // not stop this step.
  if (!target && fallbacks_.embedding) {
    auto answer = fallbacks_.embedding->match(name, content);
    if (answer && answer->confidence == "auto") {
      target = answer->target;
      // There is no separate log line here, because the move below records where the note went.
      ++result.embedding_routed;
    } else if (answer) {
      log_info("Embedding suggests '" + name + "' -> '" + answer->target +
               "' (similarity=" + three_decimals(answer->similarity) + ")");
      ++result.embedding_suggested;
    }
  }
  // A missing or unusable target is counted as a skip or an error, and no folder is returned.
  std::optional<fs::path> folder = destination(target, result.skipped, result.errors);
  if (!folder) return;
  // Places the note under a name not yet taken in the folder, so an existing file is never
  // replaced; a name clash gets a time-of-day variant.
  PlacedOutcome placed = move_into_free_name(path, *folder, name, ClashStyle::time_of_day);
  if (!placed.ok) {
    log_error("Error routing " + name + ": " + placed.error);
    ++result.errors;
    return;
  }
  log_info("Routed '" + name + "' to " + placed.path.string());
  ++result.moved;
}

std::optional<fs::path> InboxRouter::destination(const std::optional<std::string>& target,
                                                 int& skipped, int& errors) {
  if (!target) {
    ++skipped;
    return std::nullopt;
  }
  ProjectInbox inbox = project_inbox(*target);
  if (inbox.placement == Placement::ready) return inbox.folder;
  // A target whose project has no usable folder counts as a skip; a `.in` that could not be made
  // counts as an error. For example, the target ghost, which has no project path, is skipped.
  ++(inbox.placement == Placement::skipped ? skipped : errors);
  return std::nullopt;
}

InboxRouter::ProjectInbox InboxRouter::project_inbox(const std::string& target) {
  auto it = project_inboxes_.find(target);
  // On the first note for a target in this pass, the project inbox is worked out once and kept.
  if (it == project_inboxes_.end())
    it = project_inboxes_.emplace(target, find_project_inbox(target)).first;
  const ProjectInbox& inbox = it->second;
  // Logged on every lookup, not only the first, so each note sent to an unusable target leaves its
  // own line.
  if (inbox.placement == Placement::skipped) log_warning(inbox.problem);
  if (inbox.placement == Placement::failed) log_error(inbox.problem);
  return inbox;
}

InboxRouter::ProjectInbox InboxRouter::find_project_inbox(const std::string& target) const {
  // The target only names an entry of project_paths; it never becomes part of a path itself.
  std::optional<std::string> project = matcher_.get_project_path(target);
  if (!project)
    return {Placement::skipped, {}, "No project path found for target '" + target + "'"};
  std::error_code ec;
  fs::path root(*project);
  // A missing project folder is never created; only its `.in` is.
  if (project->empty() || !fs::is_directory(root, ec))
    return {Placement::skipped, {}, "Project path does not exist: " + *project};
  fs::path folder = root / ".in";
  // Succeeds without change when `.in` already exists as a folder, and fails when a file holds
  // that name.
  fs::create_directories(folder, ec);
  // is_directory reuses ec. When it reports false without an error, the message falls back to "not
  // a folder".
  if (ec || !fs::is_directory(folder, ec)) {
    return {Placement::failed,
            {},
            "Failed to create .in directory at " + folder.string() + ": " +
                (ec ? ec.message() : std::string("not a folder"))};
  }
  // A project inbox that is the primary inbox itself would rename its notes on every pass.
  if (same_folder(folder, inbox_dir_)) {
    return {Placement::skipped,
            {},
            "Project inbox is the primary inbox, not routing into it: " + folder.string()};
  }
  return {Placement::ready, folder, {}};
}

ojson InboxRouter::route_all() {
  std::lock_guard<std::mutex> lock(run_mutex_);
  if (!enabled_) {
    // When disabled, each section holds only three zero counts, not the full to_json shape.
    ojson zero = {{"moved", 0}, {"skipped", 0}, {"errors", 0}};
    return {{"files", zero}, {"reminders", zero}};
  }
  FileRouteResult files = route_files_locked();
  // Reminders run after files, within the same hold of the lock.
  ReminderRouteResult reminders = route_reminders_locked();
  return {{"files", files.to_json()}, {"reminders", reminders.to_json()}};
}

}  // namespace ostrel
