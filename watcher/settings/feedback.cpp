/*
 * Turns a "submit_feedback" message into a Markdown note and writes it as a new file, never
 * replacing an existing one. feedback_note checks and builds the text: a title, the date, URL and
 * browser lines, then the full text. save_feedback creates the folder on demand and picks a free
 * name; the handler ignores the outcome, which is only logged.
 */
#include "watcher/settings/feedback.h"

#include "core/encoding.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/slug.h"
#include "core/time_text.h"
#include "core/utf8_text.h"

namespace ostrel {

namespace {

constexpr std::size_t kMaxTextBytes = 64 * 1024;
constexpr std::size_t kMaxLineChars = 500;

// A value that must stay on its own line of the note.
std::string one_line(const std::string& value) {
  // Cut to 500 characters, then carriage returns and line feeds become spaces, so a value cannot
  // add lines, headings or text to the note.
  std::string line = utf8_prefix(sanitize_utf8(value), kMaxLineChars);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

}  // namespace

std::optional<FeedbackNote> feedback_note(const ojson& request) {
  // Trimmed before the empty check, so whitespace alone writes nothing.
  std::string text = trim(sanitize_utf8(json_string(request, "content")));
  if (text.empty()) return std::nullopt;
  if (text.size() > kMaxTextBytes) {
    log_warning("Feedback longer than 64 KiB; the rest is left out");
    // The cut is in bytes, which can split a UTF-8 character; its incomplete tail is dropped.
    text = std::string(drop_cut_utf8_tail(std::string_view(text).substr(0, kMaxTextBytes)));
  }
  std::string timestamp = json_string(request, "timestamp");
  if (timestamp.empty()) timestamp = utc_now_text();
  // A timestamp given by the client must parse; only a missing one is replaced by the current
  // time.
  if (!parse_utc_timestamp(timestamp)) {
    log_warning("Feedback refused: timestamp is not ISO 8601: " + one_line(timestamp));
    return std::nullopt;
  }
  std::string slug = slugify(utf8_prefix(text, 50));
  // Used when slugify keeps nothing of the first 50 characters.
  if (slug.empty()) slug = "feedback";
  FeedbackNote note;
  // The first ten characters of the accepted timestamp are its date, so notes sort by day.
  note.file_name = timestamp.substr(0, 10) + "-" + slug + ".md";
  note.content = "# " + one_line(utf8_prefix(text, 80)) + "\n" + "**Date:** " + timestamp + "\n" +
                 "**URL:** " + one_line(json_string(request, "url")) + "\n" + "**Browser:** " +
                 one_line(json_string(request, "user_agent")) + "\n\n" + text + "\n";
  return note;
}

std::optional<std::filesystem::path> save_feedback(const std::filesystem::path& service_folder,
                                                   const FeedbackNote& note) {
  std::filesystem::path dir = service_folder / "_docs" / "feedback";
  std::error_code ec;
  // The feedback folder is created on first use; failure is logged and nothing is written.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    log_error("Error saving feedback: " + ec.message());
    return std::nullopt;
  }
  PlacedOutcome placed =
      create_file_free_name(dir, note.file_name, note.content, ClashStyle::counter);
  if (!placed.ok) {
    log_error("Error saving feedback: " + placed.error);
    return std::nullopt;
  }
  log_info("Feedback saved: " + placed.path.string());
  return placed.path;
}

HandlerResult handle_submit_feedback(const ojson& request, SettingsPlatform& platform) {
  // Nothing is sent back either way.
  if (auto note = feedback_note(request)) save_feedback(platform.service_folder, *note);
  return HandlerResult::none();
}

}  // namespace ostrel
