/*
 * Converts clock time points to and from the text forms the programs store. These are UTC ISO 8601
 * stamps written with microseconds and parsed back with an optional offset, local strftime stamps,
 * and epoch seconds held as doubles. The reentrant gmtime_r, localtime_r and timegm do the
 * calendar work on std::tm. The parser checks every fixed position with read_digits before it
 * builds a time.
 */
#include "core/time_text.h"

#include <cstdio>
#include <ctime>

namespace ostrel {

namespace {

std::tm utc_tm(std::time_t secs) {
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return tm;
}

std::tm local_tm(std::time_t secs) {
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

// Reads exactly n decimal digits from pos. It returns false without touching out when the text is
// too short or holds a non-digit. For example, "2025" at 0 with n 4 gives 2025.
bool read_digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::string utc_timestamp_text(Clock::time_point t) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  long long secs = us / 1000000;
  long long frac = us % 1000000;
  // Division truncates toward zero, so a time before the epoch leaves a negative remainder.
  // Borrowing one second keeps frac in 0..999999. For example, -1 µs gives secs 0 and frac -1,
  // which becomes secs -1 and frac 999999, written as 23:59:59.999999.
  if (frac < 0) {
    frac += 1000000;
    secs -= 1;
  }
  std::tm tm = utc_tm(static_cast<std::time_t>(secs));
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (frac != 0) {
    char f[16];
    std::snprintf(f, sizeof f, ".%06lld", frac);
    out += f;
  }
  out += "+00:00";
  return out;
}

std::string utc_now_text() {
  return utc_timestamp_text(Clock::now());
}

std::optional<Clock::time_point> parse_utc_timestamp(std::string_view s) {
  int y, mo, d, h, mi, se;
  // read_digits guards its own bounds, and the length check before the first separator keeps every
  // index through 18 in range. The date and time may be split by 'T' or by a blank.
  if (!read_digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !read_digits(s, 5, 2, mo) ||
      s[7] != '-' || !read_digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != ' ') ||
      !read_digits(s, 11, 2, h) || s[13] != ':' || !read_digits(s, 14, 2, mi) || s[16] != ':' ||
      !read_digits(s, 17, 2, se))
    return std::nullopt;
  // Only coarse ranges are checked here. The day is not matched to its month, and second 60 is
  // allowed.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  size_t pos = 19;
  long long micros = 0;
  // Only the first six fraction digits are kept; later ones are dropped, not rounded. Shorter
  // fractions are scaled up, so ".5" gives 5, then 500000.
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (digits < 6) micros = micros * 10 + (s[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    for (int i = digits; i < 6; ++i) micros *= 10;
  }
  long offset_secs = 0;
  std::string_view rest = s.substr(pos);
  if (rest == "Z" || rest.empty()) {
    offset_secs = 0;
  } else if ((rest[0] == '+' || rest[0] == '-') && rest.size() == 6 && rest[3] == ':') {
    int oh, om;
    if (!read_digits(rest, 1, 2, oh) || !read_digits(rest, 4, 2, om)) return std::nullopt;
    offset_secs = (oh * 3600L + om * 60L) * (rest[0] == '+' ? 1 : -1);
  } else {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  // timegm reads the fields as UTC, unlike mktime, which would apply the local zone.
  std::time_t secs = timegm(&tm);
  // The clock counts nanoseconds in 64 bits: years outside about 1678-2262 would overflow it.
  constexpr std::time_t kClockSeconds = 9'000'000'000;
  if (secs - offset_secs > kClockSeconds || secs - offset_secs < -kClockSeconds)
    return std::nullopt;
  auto tp = Clock::time_point(std::chrono::seconds(secs - offset_secs)) +
            std::chrono::microseconds(micros);
  return std::chrono::time_point_cast<Clock::duration>(tp);
}

std::string local_time_text(const char* format, Clock::time_point t) {
  std::tm tm = local_tm(Clock::to_time_t(t));
  char buf[128];
  // strftime returns 0 when the result does not fit in 128 bytes, and that yields an empty string.
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

std::string local_clash_stamp(Clock::time_point t) {
  return local_time_text("%Y%m%d-%H%M%S", t);
}

std::string local_time_of_day_stamp(Clock::time_point t) {
  return local_time_text("%H%M%S", t);
}

double to_epoch_seconds(Clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// duration_cast truncates toward zero any part finer than the clock's tick.
Clock::time_point from_epoch_seconds(double seconds) {
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

}  // namespace ostrel
