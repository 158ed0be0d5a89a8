#pragma once
// Small pieces the service-manager backends share.
#include <chrono>
#include <string>
#include <vector>

#include "core/process.h"

namespace ostrel {

inline constexpr std::chrono::milliseconds kQuestionLimit{2000};
inline constexpr std::chrono::milliseconds kActionLimit{10000};

// Runs a tool found on PATH with its outputs captured and a time limit.
ProcessResult run_with_limit(std::vector<std::string> argv, std::chrono::milliseconds limit);
// The first line of a command's output, trimmed.
std::string first_line(const std::string& text);
// Why a finished command failed, in one line: its standard error, else its exit status.
std::string describe_failure(const ProcessResult& r);
// "start" -> "Started", "stop" -> "Stopped", "restart" -> "Restarted".
std::string past_tense(const std::string& verb);

}  // namespace ostrel
