#pragma once
// "submit_feedback": a Markdown note in _docs/feedback of the service folder. No reply.
#include <filesystem>
#include <optional>
#include <string>

#include "watcher/dispatcher.h"
#include "watcher/settings/settings_platform.h"

namespace ostrel {

struct FeedbackNote {
  std::string file_name;  // date-slug.md
  std::string content;
};

// The note for a message, or nullopt when nothing is to be written (empty text, a time stamp that
// is not ISO 8601). Text beyond 64 KiB is cut; url and user agent are kept to one short line.
std::optional<FeedbackNote> feedback_note(const ojson& request);

// Writes a new file: a taken name gets a counter ("-2", "-3", ...), an existing note is never
// replaced. The path written, or nullopt (logged).
std::optional<std::filesystem::path> save_feedback(const std::filesystem::path& service_folder,
                                                   const FeedbackNote& note);

HandlerResult handle_submit_feedback(const ojson& request, SettingsPlatform& platform);

}  // namespace ostrel
