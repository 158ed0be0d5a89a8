/*
 * Moves items from the primary inbox and connector folders into project folders by the rules of
 * the inbox filters file. load_rules reads and parses the file. decide walks the rules in order
 * for one item and stops at the first match whose target has a project path. filter_target_folder
 * checks that this path may receive items, and file_item performs the move. apply_inbox_filters
 * runs over the primary inbox, apply_desktop_filters over a listing of connector entries, and
 * preview_filters reports the same decisions without moving anything. install_inbox_rules hooks
 * the inbox run into the service, skipping it while routing is paused.
 */
#include "watcher/inbox_rules/apply_filters.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <system_error>

#include "core/file_io.h"
#include "core/filter_file.h"
#include "core/filter_matcher.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/router_control.h"
#include "watcher/inbox_rules/filter_file_edits.h"
#include "watcher/operations/item_operations.h"
#include "watcher/path_policy.h"
#include "watcher/varnholt_service.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

const std::string kArrow = "\u2192";

// Nothing but blank lines and comments.
bool holds_no_document(const std::string& text) {
  // A text that fails to parse counts as holding a document, so the parser's own error is reported
  // later instead of "empty".
  try {
    YAML::Node root = YAML::Load(text);
    return !root || root.IsNull();
  } catch (const std::exception&) {
    return false;
  }
}

// The rules when there are rules and paths to use; otherwise the reason there are none.
struct LoadedRules {
  std::optional<FilterSet> filters;
  std::string problem;  // the desktop filters' message when there are no rules to use
};

// Checks run in order: no file, empty file, unreadable or unparsable file, then no rules or no
// project paths. Each case gives its own problem text, which apply_desktop_filters returns as its
// message.
LoadedRules load_rules(const WatcherSettings& settings) {
  const fs::path path = inbox_filters_path(settings.home);
  std::error_code ec;
  if (!fs::exists(path, ec)) return {std::nullopt, "No inbox filters file found"};
  TextRead text = read_text_file(path);
  // Only a text that was read is tested for emptiness; a failed read is reported below.
  if (text.ok() && holds_no_document(text.content))
    return {std::nullopt, "Inbox filters are empty"};
  FilterFileRead read = text.ok() ? parse_filter_text(text.content) : FilterFileRead{};
  if (!text.ok()) {
    read.status = FilterFileStatus::error;
    // The file can vanish between the existence check and the read; that case names the path.
    read.error = text.missing ? "No such file: " + path.string() : text.error;
  }
  if (read.status != FilterFileStatus::ok) {
    log_error("Error loading inbox filters: " + read.error);
    return {std::nullopt, "Could not load filters: " + read.error};
  }
  // Both are needed: without project paths, no rule can ever decide.
  if (read.filters.rules.empty() || read.filters.project_paths.empty()) {
    return {std::nullopt, "No filters or project paths configured"};
  }
  return {std::move(read.filters), ""};
}

// One candidate item and where it may be moved from.
struct Candidate {
  fs::path path;
  fs::path source_folder;
};

// Where the rules send one item: the first matching rule whose target has a project path. A
// match whose target has none passes the item on to the next rule.
struct Decision {
  // Zero-based; the preview shows it plus one.
  std::size_t rule = 0;  // index in the file
  RuleMatch match;
  std::string project;             // as written in project_paths
  std::optional<fs::path> folder;  // nullopt: the path leads nowhere items may go
};

struct Outcome {
  std::optional<Decision> decision;
  std::string skipped_target;  // the first matched target that had no project path
  std::size_t skipped_rule = 0;
};

Outcome decide(const FilterSet& filters, const fs::path& path, const RuleReading& reading,
               const WatcherSettings& settings, const std::string& skip_note) {
  std::error_code ec;
  const bool regular = fs::is_regular_file(path, ec);
  // The content is passed as a callback rather than read up front.
  MatchItem subject(path.filename().string(), regular, [&path] { return read_item_content(path); });
  Outcome out;
  for (std::size_t i = 0; i < filters.rules.size(); ++i) {
    std::optional<RuleMatch> m = match_rule(filters.rules[i], subject, reading);
    // A match with an empty target counts as no match.
    if (!m || m->target.empty()) continue;
    std::optional<std::string> project = project_path_for(filters, m->target);
    if (!project) {
      log_message(LogLevel::debug,
                  "No project path for target '" + m->target + "', skipping" + skip_note);
      // Only the first skipped target is kept, for the preview's reason.
      if (out.skipped_target.empty()) {
        out.skipped_target = m->target;
        out.skipped_rule = i;
      }
      continue;
    }
    // The decision stands even when the folder is refused: the search ends at this rule.
    out.decision = Decision{i, *m, *project, filter_target_folder(*project, settings)};
    return out;
  }
  return out;
}

std::string refused_path(const std::string& project) {
  return "Project path is not a folder under a watch root: " + project;
}

// The outcome of filing one item by the rules.
struct Filed {
  bool matched = false;  // a rule with a usable target matched (the search ended)
  ojson result;          // the move's result when matched
  std::string target;
};

// The first deciding rule moves the item, whether its move succeeds or not.
Filed file_item(const FilterSet& filters, const Candidate& item, const RuleReading& reading,
                const WatcherSettings& settings, const std::string& skip_note) {
  Outcome outcome = decide(filters, item.path, reading, settings, skip_note);
  // No deciding rule: matched stays false and the item stays where it is.
  if (!outcome.decision) return {};
  const Decision& d = *outcome.decision;
  Filed filed{true, ojson::object(), d.match.target};
  // A refused folder still counts as matched. The caller logs the failure, and later rules are not
  // tried for this item.
  if (!d.folder) {
    filed.result["success"] = false;
    filed.result["message"] = refused_path(d.project);
    return filed;
  }
  filed.result = move_inbox_item(item.path, item.source_folder, *d.folder, nullptr);
  return filed;
}

ojson preview_item(const FilterSet& filters, const fs::path& path, const std::string& source,
                   const RuleReading& reading, const WatcherSettings& settings) {
  Outcome outcome = decide(filters, path, reading, settings, "");
  ojson item = ojson::object();
  item["name"] = path.filename().string();
  item["path"] = path.string();
  item["source"] = source;
  item["rule"] = nullptr;
  item["matched"] = "";
  item["target"] = "";
  item["would_move"] = false;
  item["reason"] = "No rule matches";
  if (!outcome.decision) {
    if (!outcome.skipped_target.empty()) {
      // Shown one-based: the rule at index 0 is reported as rule 1.
      item["rule"] = outcome.skipped_rule + 1;
      item["target"] = outcome.skipped_target;
      item["reason"] = "No project path for '" + outcome.skipped_target + "'";
    }
    return item;
  }
  const Decision& d = *outcome.decision;
  item["rule"] = d.rule + 1;
  item["matched"] = d.match.keyword;
  item["target"] = d.match.target;
  // A refused project path reports would_move false, with a reason naming that path.
  item["would_move"] = d.folder.has_value();
  item["reason"] = d.folder ? "" : refused_path(d.project);
  return item;
}

bool is_hidden_or_state_folder(const std::string& name) {
  // Hidden entries and the done, later and closed folders are never filed.
  return name.starts_with(".") || name == "done" || name == "later" || name == "closed";
}

// The entries of the primary inbox the rules apply to, in listing order; nullopt when the listing
// failed.
std::optional<std::vector<Candidate>> inbox_candidates(const WatcherSettings& settings) {
  const fs::path inbox = settings.primary_inbox();
  std::vector<Candidate> candidates;
  std::error_code ec;
  // A missing inbox gives an empty candidate list, not a failure.
  if (!fs::is_directory(inbox, ec)) return candidates;
  // The loop stops at the first error, which is then reported below.
  for (fs::directory_iterator it(inbox, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_hidden_or_state_folder(it->path().filename().string()))
      candidates.push_back({it->path(), inbox});
  }
  if (ec) {
    log_error("Error reading inbox for filters: " + ec.message());
    // Returns nothing rather than a partial list, so nothing moves from a listing that failed
    // midway.
    return std::nullopt;
  }
  return candidates;
}

}  // namespace

std::optional<fs::path> filter_target_folder(const std::string& project_path,
                                             const WatcherSettings& settings) {
  // Empty, NUL-holding and relative paths are refused before any filesystem call.
  if (project_path.empty() || project_path.find('\0') != std::string::npos) return std::nullopt;
  if (!fs::path(project_path).is_absolute()) return std::nullopt;
  // Canonical, like the roots below, so both sides of each check are compared in the same form.
  const fs::path folder = canonical_form(project_path);
  std::error_code ec;
  // The target must already exist as a folder; nothing is created here.
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  for (const fs::path& root : settings.watch_roots) {
    if (strictly_within(folder, canonical_form(root))) return folder;
  }
  for (const fs::path& extra : settings.extra_projects) {
    if (lexically_within(folder, canonical_form(extra))) return folder;
  }
  return std::nullopt;
}

std::vector<ojson> apply_inbox_filters(const WatcherSettings& settings) {
  std::vector<ojson> moved;
  LoadedRules rules = load_rules(settings);
  // Without usable rules nothing moves; the problem text is not needed here.
  if (!rules.filters) return moved;
  std::optional<std::vector<Candidate>> candidates = inbox_candidates(settings);
  if (!candidates) return moved;

  const RuleReading reading = inbox_reading();
  for (const Candidate& item : *candidates) {
    const std::string name = item.path.filename().string();
    Filed filed = file_item(*rules.filters, item, reading, settings, "");
    if (!filed.matched) continue;
    // Failed moves are only logged; the returned list holds the successful moves alone.
    if (json_bool(filed.result, "success", false)) {
      log_info("Auto-filter: moved '" + name + "' " + kArrow + " " + filed.target +
               "/.in/ (matched filter for '" + filed.target + "')");
      moved.push_back(std::move(filed.result));
    } else {
      log_warning("Auto-filter: failed to move '" + name + "' " + kArrow + " " + filed.target +
                  ": " + json_string(filed.result, "message"));
    }
  }
  if (!moved.empty()) {
    log_info("Auto-filter: moved " + std::to_string(moved.size()) + " item(s) from primary inbox");
  }
  return moved;
}

ojson apply_desktop_filters(const WatcherSettings& settings, const ojson& listing) {
  ojson result = ojson::object();
  auto finish = [&result](bool success, int moved, std::string message) {
    result["success"] = success;
    result["items_moved"] = moved;
    result["message"] = std::move(message);
    return result;
  };
  LoadedRules rules = load_rules(settings);
  // The loading problem becomes the message, with success false.
  if (!rules.filters) return finish(false, 0, rules.problem);
  // An empty or non-list listing succeeds with 0 items moved.
  if (!listing.is_array() || listing.empty()) return finish(true, 0, "No Desktop items to process");

  // Each entry moves only out of the enabled connector folder it was listed in.
  std::vector<fs::path> folders;
  // Canonicalised so the canonical item paths below compare against them.
  for (const fs::path& f : settings.enabled_connector_folders()) {
    folders.push_back(canonical_form(f));
  }
  const RuleReading reading = desktop_reading();
  int count = 0;
  for (const ojson& entry : listing) {
    const fs::path path = json_string(entry, "path");
    const std::string name = path.filename().string();
    // Entries without a path, or that no longer exist, are skipped silently.
    if (path.empty() || !entry_exists(path)) continue;
    const fs::path canonical = canonical_form(path);
    auto folder = std::find_if(folders.begin(), folders.end(),
                               [&](const fs::path& f) { return strictly_within(canonical, f); });
    // Only entries inside an enabled connector folder are filed. For example, with Desktop
    // enabled, ~/Desktop/a.pdf is filed with Desktop as its source, while ~/Documents/a.pdf is
    // skipped.
    if (folder == folders.end()) continue;
    Filed filed =
        file_item(*rules.filters, {canonical, *folder}, reading, settings, " Desktop item " + name);
    if (!filed.matched) continue;
    if (json_bool(filed.result, "success", false)) {
      log_info("Desktop filter: moved '" + name + "' " + kArrow + " " + filed.target +
               "/.in/ (matched filter for '" + filed.target + "')");
      ++count;
    } else {
      log_warning("Desktop filter: failed to move '" + name + "' " + kArrow + " " + filed.target +
                  ": " + json_string(filed.result, "message"));
    }
  }
  return finish(true, count,
                "Moved " + std::to_string(count) + " item(s) from Desktop to project inboxes");
}

ojson preview_filters(const WatcherSettings& settings, const FilterSet& filters,
                      const ojson& listing) {
  ojson items = ojson::array();
  const RuleReading inbox = inbox_reading();
  // A failed inbox listing previews as an empty inbox.
  for (const Candidate& c : inbox_candidates(settings).value_or(std::vector<Candidate>{})) {
    items.push_back(preview_item(filters, c.path, "Inbox", inbox, settings));
  }
  const RuleReading desktop = desktop_reading();
  for (const ojson& entry : listing) {
    const fs::path path = json_string(entry, "path");
    if (path.empty() || !entry_exists(path)) continue;
    items.push_back(
        preview_item(filters, path, json_string(entry, "connector_label"), desktop, settings));
  }
  return items;
}

void install_inbox_rules(VarnholtService& service) {
  service.set_inbox_filter_step([&service] {
    // The settings are read on each run, so a configuration change applies from the next run.
    const auto settings = service.settings();
    // The dashboard's switch "Automatically apply rules to move items to their projects" is this
    // marker: while routing is paused nothing moves by the rules until the user asks.
    if (entry_exists(inbox_routing_pause_marker(settings->home))) return 0;
    // The step reports how many items moved.
    return static_cast<int>(apply_inbox_filters(*settings).size());
  });
}

}  // namespace ostrel
