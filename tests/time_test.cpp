#include "platform/time.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

namespace bw::timeutil {
namespace {

TEST(Rfc3339Test, ReadsToUtcWithNanoseconds) {
  struct Case {
    const char* text;
    std::int64_t seconds;
    std::uint32_t nanos;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"2025-01-31T08:15:30.123Z", 1738311330, 123000000},
      {"2025-01-31t08:15:30.123z", 1738311330, 123000000},
      {"2025-01-31 08:15:30Z", 1738311330, 0},
      {"2025-01-31T09:15:30+01:00", 1738311330, 0},
      {"2025-01-31T07:15:30.5-01:00", 1738311330, 500000000},
      {"2025-01-31T08:15:30.123456789123Z", 1738311330, 123456789},
      {"2024-02-29T00:00:00+23:59", 1709164800 - 86340, 0},
      {"2016-12-31T23:59:60Z", 1483228799, 1000000000},
      {"1969-12-31T23:59:59.999Z", -1, 999000000},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->seconds, c.seconds) << c.text;
    EXPECT_EQ(t->nanos, c.nanos) << c.text;
  }
}

TEST(Rfc3339Test, RefusesWhatIsNotOneDateTime) {
  const char* refused[] = {
      "", "2025-01-31", "2025-01-31T08:15:30", "2025-01-31T08:15:30.Z", "2025-02-29T00:00:00Z",
      "2025-13-01T00:00:00Z", "2025-01-31T24:00:00Z", "2025-01-31T08:60:00Z", "2025-01-31T08:15:61Z",
      "2025-01-31T08:15:30+24:00", "2025-01-31T08:15:30+0100", "2025-01-31X08:15:30Z",
      "2025-01-31T08:15:30Z ", " 2025-01-31T08:15:30Z", "25-01-31T08:15:30Z", "2025-1-31T08:15:30Z",
      "2025-01-31T08:15:30UTC",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_rfc3339(text)) << text;
}

TEST(Rfc3339Test, WrittenForms) {
  const Instant t{1738311330, 123456789};
  EXPECT_EQ(format_rfc3339_millis(t), "2025-01-31T08:15:30.123Z");
  EXPECT_EQ(format_rfc3339_millis(Instant{1738311330, 0}), "2025-01-31T08:15:30.000Z");
  EXPECT_EQ(format_rfc3339_auto(t), "2025-01-31T08:15:30.123456789+00:00");
  EXPECT_EQ(format_rfc3339_auto(Instant{1738311330, 0}), "2025-01-31T08:15:30+00:00");
  EXPECT_EQ(format_rfc3339_auto(Instant{1738311330, 120000000}), "2025-01-31T08:15:30.120+00:00");
  EXPECT_EQ(format_rfc3339_auto(Instant{1738311330, 123456000}), "2025-01-31T08:15:30.123456+00:00");
  EXPECT_EQ(format_date(t), "2025-01-31");
  EXPECT_EQ(format_compact_nanos(Instant{1738311330, 5}), "20250131T081530000000005");
  EXPECT_EQ(format_date_time(t), "2025-01-31 08:15:30");
  // A written time reads back to the same millisecond.
  auto back = parse_rfc3339(format_rfc3339_millis(t));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (Instant{1738311330, 123000000}));
}

TEST(Rfc3339Test, NowHasTheStoredForm) {
  const std::string now = now_rfc3339();
  EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)"))) << now;
}

TEST(ClockTest, ManualClockAndDifferences) {
  ManualClock clock(Instant{100, 999999999});
  clock.advance_nanos(1);
  EXPECT_EQ(clock.now(), (Instant{101, 0}));
  clock.advance_nanos(-2);
  EXPECT_EQ(clock.now(), (Instant{100, 999999998}));
  EXPECT_EQ(nanos_between(Instant{10, 5}, Instant{12, 1}), __int128{1999999996});
  EXPECT_EQ(nanos_between(Instant{12, 1}, Instant{10, 5}), -__int128{1999999996});
}

// A stored date ahead of the clock by at most its interval waits for its own end; further ahead it
// is not believed and its interval counts as passed now. Differences and ends saturate.
TEST(StoredDateTest, ADateFurtherAheadThanItsIntervalIsNotBelieved) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kNow = 1'800'000'000;
  struct Case {
    const char* what;
    std::int64_t stored, interval, now;
    bool believed, passed;
    std::int64_t end;
  };
  const Case cases[] = {
      {"in the past, before its end", kNow - 899, 900, kNow, true, false, kNow + 1},
      {"in the past, at its end", kNow - 900, 900, kNow, true, true, kNow},
      {"ahead by its interval", kNow + 900, 900, kNow, true, false, kNow + 1800},
      {"ahead by one second more", kNow + 901, 900, kNow, false, true, kNow},
      {"a year ahead", kNow + 365 * 86400, 1800, kNow, false, true, kNow},
      {"at the end of time, now at the start", kMax, 60, kMin, false, true, kMin},
      {"at the start of time, now at the end", kMin, 60, kMax, true, true, kMin + 60},
      {"an end past the limit", kMax - 10, 60, kMax - 20, true, false, kMax},
      {"a negative interval counts as none ahead", kNow + 1, -5, kNow, false, true, kNow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::int64_t elapsed = seconds_between(c.stored, c.now);
    EXPECT_EQ(stored_date_believed(elapsed, c.interval), c.believed);
    EXPECT_EQ(interval_passed(elapsed, c.interval), c.passed);
    EXPECT_EQ(interval_end(c.stored, c.interval, c.now), c.end);
  }
  EXPECT_EQ(seconds_between(kMin, kMax), kMax);
  EXPECT_EQ(seconds_between(kMax, kMin), kMin);
}

TEST(CivilDaysTest, RoundTripsAcrossEras) {
  for (std::int64_t days : {-719468LL, -1LL, 0LL, 11016LL, 20089LL, 2932896LL}) {
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    EXPECT_EQ(days_from_civil(y, m, d), days);
  }
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
}

}  // namespace
}  // namespace bw::timeutil
