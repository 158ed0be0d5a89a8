#pragma once
// The text of prompt files: a task file marked "**Type:** prompt" whose copies across projects
// share one "**Broadcast:**" identifier.
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// The longest slug a prompt file name takes from its title.
inline constexpr std::size_t kMaxPromptSlug = 60;

// "prompt--" + slug of the title (capped) + ".md" when there is a title; else the source's name,
// with "prompt--" put in front unless it is there already.
std::string prompt_file_name(const std::string& title, const std::string& source_name);

// The copy written into each project: the source text with its identifier replaced (or inserted)
// and the prompt type line added; without source text, a new file from the title.
std::string broadcast_copy_text(std::string_view source, const std::string& title,
                                const std::string& guid);

// The source with the identifier inserted, or nullopt when it carries one already (it keeps it).
std::optional<std::string> mark_source_text(std::string_view source, const std::string& guid);

// The instructions of a prompt file: everything from the first line that is neither the title,
// a metadata line nor blank, trimmed. With none, the title, so a prompt sent as a title alone runs.
std::string extract_prompt_content(std::string_view text);

// The text has a "**Broadcast:**" line whose value is exactly `guid`.
bool carries_broadcast(std::string_view text, std::string_view guid);

}  // namespace ostrel
