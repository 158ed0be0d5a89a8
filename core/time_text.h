#pragma once
// Timestamps as the programs write them.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

using Clock = std::chrono::system_clock;

// ISO 8601 in UTC with microseconds and "+00:00"; the fraction is left out when it is zero.
std::string utc_timestamp_text(Clock::time_point t);
std::string utc_now_text();

// Reads the form above; also accepts "Z", no fraction, and any fraction length.
std::optional<Clock::time_point> parse_utc_timestamp(std::string_view text);

// strftime of the local time.
std::string local_time_text(const char* format, Clock::time_point t = Clock::now());

// "%Y%m%d-%H%M%S", the suffix for name clashes on moves.
std::string local_clash_stamp(Clock::time_point t = Clock::now());
// "%H%M%S", the router's suffix for name clashes.
std::string local_time_of_day_stamp(Clock::time_point t = Clock::now());

// Seconds since the epoch as a double, the way file times and scan times are kept.
double to_epoch_seconds(Clock::time_point t);
Clock::time_point from_epoch_seconds(double seconds);

}  // namespace ostrel
