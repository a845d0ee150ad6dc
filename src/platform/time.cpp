/*
 * Keeps UTC time as seconds plus nanoseconds and turns it into text and back. The formatters go
 * through to_civil, which takes the date from civil_from_days; parse_rfc3339 goes the other way
 * through days_from_civil. The interval functions work on plain second counts and share one test
 * for whether a stored date is to be believed. The real clock is a function-local static, while
 * ManualClock guards its own instant with a mutex. Integer division truncates toward zero, so code
 * that splits a time before 1970 steps down by one unit.
 */
#include "platform/time.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <mutex>

namespace bw::timeutil {

namespace {

class SystemClock final : public Clock {
 public:
  Instant now() const override {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    std::int64_t secs = ns / 1'000'000'000;
    std::int64_t rem = ns % 1'000'000'000;
    // An instant before 1970 leaves a negative remainder. Borrowing a second keeps nanos
    // non-negative: -1 ns becomes -1 s and 999,999,999 ns.
    if (rem < 0) {
      rem += 1'000'000'000;
      --secs;
    }
    return Instant{secs, static_cast<std::uint32_t>(rem)};
  }
};

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The table is indexed by m - 1, so m must be 1 to 12; the parser checks the month before it
  // calls this.
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

struct Civil {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
  std::uint32_t nanos;
};

Civil to_civil(Instant t) {
  // A leap second is shown as second 60 of the minute it belongs to.
  std::int64_t secs = t.seconds;
  std::uint32_t nanos = t.nanos;
  bool leap = false;
  if (nanos >= 1'000'000'000) {
    nanos -= 1'000'000'000;
    leap = true;
  }
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  // Floors the day for times before 1970: second -1 gives day 0 and remainder -1, corrected to day
  // -1 and 86399, which is 23:59:59 on 1969-12-31.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  Civil c{};
  civil_from_days(days, c.year, c.month, c.day);
  c.hour = static_cast<unsigned>(rem / 3600);
  c.minute = static_cast<unsigned>(rem / 60 % 60);
  c.second = static_cast<unsigned>(rem % 60) + (leap ? 1 : 0);
  c.nanos = nanos;
  return c;
}

std::string date_part(const Civil& c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(c.year), c.month, c.day);
  return buf;
}

std::string time_part(const Civil& c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", c.hour, c.minute, c.second);
  return buf;
}

// Reads exactly n digits, with no sign or space accepted. The length test comes first, so a field
// cut off by the end of the text just fails. value may be partly filled when the result is false.
bool digits(std::string_view s, std::size_t at, std::size_t n, unsigned& value) {
  if (at + n > s.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

}  // namespace

__int128 nanos_between(Instant from, Instant to) {
  // Widened before subtracting, because the difference of two 64-bit counts may need 65 bits and
  // is then multiplied by a billion.
  return (static_cast<__int128>(to.seconds) - from.seconds) * 1'000'000'000 +
         (static_cast<__int128>(to.nanos) - from.nanos);
}

std::int64_t seconds_between(std::int64_t from, std::int64_t to) {
  std::int64_t elapsed;
  if (!__builtin_sub_overflow(to, from, &elapsed)) return elapsed;
  // The subtraction can overflow only when the two signs differ, so the sign of `from` alone tells
  // which limit was crossed.
  return from < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t whole_seconds_between(Instant from, Instant to) {
  const __int128 whole = nanos_between(from, to) / 1'000'000'000;
  if (whole > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (whole < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(whole);
}

bool stored_date_believed(std::int64_t elapsed, std::int64_t interval) {
  // -interval cannot overflow once a negative interval (a hand-edited row) counts as none.
  return elapsed >= -std::max<std::int64_t>(interval, 0);
}

bool interval_passed(std::int64_t elapsed, std::int64_t interval) {
  return elapsed >= interval || !stored_date_believed(elapsed, interval);
}

std::int64_t interval_end(std::int64_t stored, std::int64_t interval, std::int64_t now) {
  // Stored 100, interval 60 and now 30 give an elapsed of -70, which is beyond -60, so the result
  // is 30; with now at 50 it would be 160.
  if (!stored_date_believed(seconds_between(stored, now), interval)) return now;
  std::int64_t end;
  if (__builtin_add_overflow(stored, interval, &end)) {
    end = interval > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return end;
}

const Clock& system_clock() {
  // Never destroyed: a detached worker may still read the clock while the process exits.
  static const Clock* clock = new SystemClock();
  return *clock;
}

struct ManualClock::State {
  mutable std::mutex mutex;
  Instant now;
};

ManualClock::ManualClock(Instant start) : state_(new State{{}, start}) {}
ManualClock::~ManualClock() { delete state_; }

Instant ManualClock::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

void ManualClock::set(Instant instant) {
  std::lock_guard lock(state_->mutex);
  state_->now = instant;
}

void ManualClock::advance_nanos(std::int64_t nanos) {
  // The whole read-change-write stays under one lock, so no other change gets lost in between.
  // Calling now() or set() in here would lock the same non-recursive mutex twice.
  std::lock_guard lock(state_->mutex);
  __int128 total = static_cast<__int128>(state_->now.seconds) * 1'000'000'000 + state_->now.nanos + nanos;
  std::int64_t secs = static_cast<std::int64_t>(total / 1'000'000'000);
  std::int64_t rem = static_cast<std::int64_t>(total % 1'000'000'000);
  if (rem < 0) {
    rem += 1'000'000'000;
    --secs;
  }
  state_->now = Instant{secs, static_cast<std::uint32_t>(rem)};
}

Instant now() { return system_clock().now(); }

std::string format_rfc3339_millis(Instant instant) {
  const Civil c = to_civil(instant);
  char frac[8];
  std::snprintf(frac, sizeof frac, ".%03u", c.nanos / 1'000'000);
  return date_part(c) + "T" + time_part(c) + frac + "Z";
}

std::string now_rfc3339() { return format_rfc3339_millis(now()); }

std::string format_rfc3339_auto(Instant instant) {
  const Civil c = to_civil(instant);
  std::string out = date_part(c) + "T" + time_part(c);
  char frac[16] = "";
  // Picks the shortest of the three widths that loses nothing: 120,000,000 gives .120, 120,500,000
  // gives .120500 and 1,500 gives .000001500. Zero leaves frac empty.
  if (c.nanos == 0) {
  } else if (c.nanos % 1'000'000 == 0) {
    std::snprintf(frac, sizeof frac, ".%03u", c.nanos / 1'000'000);
  } else if (c.nanos % 1'000 == 0) {
    std::snprintf(frac, sizeof frac, ".%06u", c.nanos / 1'000);
  } else {
    std::snprintf(frac, sizeof frac, ".%09u", c.nanos);
  }
  return out + frac + "+00:00";
}

std::string format_date(Instant instant) { return date_part(to_civil(instant)); }

std::string format_compact_nanos(Instant instant) {
  const Civil c = to_civil(instant);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld%02u%02uT%02u%02u%02u%09u", static_cast<long long>(c.year), c.month,
                c.day, c.hour, c.minute, c.second, c.nanos);
  return buf;
}

std::string format_date_time(Instant instant) {
  const Civil c = to_civil(instant);
  return date_part(c) + " " + time_part(c);
}

std::optional<Instant> parse_rfc3339(std::string_view s) {
  unsigned year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s.size() < 5 || s[4] != '-' || !digits(s, 5, 2, month) || s.size() < 8 ||
      s[7] != '-' || !digits(s, 8, 2, day)) {
    return std::nullopt;
  }
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't' && s[10] != ' ')) return std::nullopt;
  if (!digits(s, 11, 2, hour) || s.size() < 14 || s[13] != ':' || !digits(s, 14, 2, minute) ||
      s.size() < 17 || s[16] != ':' || !digits(s, 17, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::size_t i = 19;
  std::uint32_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[i] - '0');
      ++n;
      ++i;
    }
    if (n == 0) return std::nullopt;
    // Scales a short fraction to nanoseconds: "5" is read as 5 and multiplied by ten eight times
    // to 500,000,000.
    for (std::size_t k = n; k < 9; ++k) nanos *= 10;
  }
  if (i >= s.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    unsigned oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om)) {
      return std::nullopt;
    }
    if (oh > 23 || om > 59) return std::nullopt;
    // The offset is how far local time is ahead of UTC, so it is subtracted below: 12:00:00+02:00
    // has offset 7200 and becomes 10:00:00 UTC.
    offset = (static_cast<std::int64_t>(oh) * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  if (second == 60) {
    second = 59;
    nanos += 1'000'000'000;
  }
  const std::int64_t days = days_from_civil(year, month, day);
  const std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  return Instant{secs, nanos};
}

// Counts years from March, so the leap day falls at the end of the year and the month lengths
// follow one formula. Years are grouped in eras of 400, each 146097 days long. For 1970-01-01 the
// year becomes 1969, era 4, year of era 369 and day of year 306, so doe is 135080; 584388 + 135080
// - 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of days_from_civil. Day 0 becomes 719468, so era 4 and doe 135080; the leap-day
// corrections give yoe 369, then doy 306 and mp 10, which is January 1. January and February
// belong to the next calendar year, hence the last + 1, giving 1970.
void civil_from_days(std::int64_t z, std::int64_t& year, unsigned& month, unsigned& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
}

}  // namespace bw::timeutil
