/*
 * Checks the timestamp text against one fixed instant. A zero fraction is left out, times before
 * the epoch borrow a second, the parser accepts its own output and common variants, and malformed
 * text is rejected. Local stamps are checked only by their shape, because the zone the test runs
 * in is not fixed.
 */
#include "core/time_text.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

// 2025-03-01T14:05:09 UTC
const Clock::time_point kBase{seconds(1740837909)};

TEST(TimeText, WritesMicrosecondsAndLeavesOutAZeroFraction) {
  EXPECT_EQ(utc_timestamp_text(kBase), "2025-03-01T14:05:09+00:00");
  EXPECT_EQ(utc_timestamp_text(kBase + microseconds(120)), "2025-03-01T14:05:09.000120+00:00");
  EXPECT_EQ(utc_timestamp_text(kBase + microseconds(500000)), "2025-03-01T14:05:09.500000+00:00");
  EXPECT_EQ(utc_timestamp_text(Clock::time_point{} - microseconds(1)),
            "1969-12-31T23:59:59.999999+00:00");
}

TEST(TimeText, ParsesItsOwnFormAndCommonVariants) {
  struct Case {
    const char* text;
    Clock::time_point want;
  } cases[] = {
      {"2025-03-01T14:05:09+00:00", kBase},
      {"2025-03-01T14:05:09Z", kBase},
      {"2025-03-01T14:05:09", kBase},
      {"2025-03-01 14:05:09", kBase},
      {"2025-03-01T14:05:09.000120+00:00", kBase + microseconds(120)},
      {"2025-03-01T14:05:09.5Z", kBase + microseconds(500000)},
      {"2025-03-01T14:05:09.123456789Z", kBase + microseconds(123456)},
      {"2025-03-01T16:05:09+02:00", kBase},
      {"2025-03-01T13:35:09-00:30", kBase},
  };
  for (const auto& c : cases) {
    auto got = parse_utc_timestamp(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // The cast to microseconds matters because the written text carries only six fraction digits. A
  // finer clock value would not survive the round trip.
  auto now = std::chrono::time_point_cast<microseconds>(Clock::now());
  EXPECT_EQ(parse_utc_timestamp(utc_timestamp_text(now)), now);
}

TEST(TimeText, RejectsMalformedText) {
  // Each bad text fails a different check: too short, month 13, hour 24, a dot without digits, an
  // offset without a colon, trailing words, and a non-digit year.
  for (const char* bad :
       {"", "2025", "2025-13-01T00:00:00Z", "2025-03-01T24:00:00Z", "2025-03-01T14:05:09.Z",
        "2025-03-01T14:05:09+0200", "2025-03-01T14:05:09 junk", "yyyy-03-01T14:05:09Z"}) {
    EXPECT_FALSE(parse_utc_timestamp(bad)) << bad;
  }
}

TEST(TimeText, LocalStampsHaveTheirFixedShapes) {
  std::string stamp = local_clash_stamp(kBase);
  ASSERT_EQ(stamp.size(), 15u);
  EXPECT_EQ(stamp[8], '-');
  EXPECT_EQ(local_time_of_day_stamp(kBase), stamp.substr(9));
  // 1740837909.25 fits a double exactly, so the round trip can be compared as equal.
  EXPECT_DOUBLE_EQ(to_epoch_seconds(from_epoch_seconds(1740837909.25)), 1740837909.25);
}

}  // namespace
}  // namespace ostrel
