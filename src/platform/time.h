// UTC time: instants, an injectable clock, RFC 3339 reading and the text forms we write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bw::timeutil {

// An instant in UTC: whole Unix seconds and nanoseconds within the second. A leap second
// read from text is kept as second 59 with `nanos` of 1,000,000,000 or more, so it sorts
// after the last instant of that minute.
struct Instant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;

  friend auto operator<=>(const Instant&, const Instant&) = default;
};

// Nanoseconds from `from` to `to` (to - from), exact.
__int128 nanos_between(Instant from, Instant to);

// Whole seconds from `from` to `to` (to - from), held at the 64-bit limits.
std::int64_t seconds_between(std::int64_t from, std::int64_t to);
// The same between instants, counted toward zero.
std::int64_t whole_seconds_between(Instant from, Instant to);

// The one reading of a date the program stored and reads back to decide or to tell something
// (a collection check, a failed attempt, a watch's last check, the end of a cool-down), given
// `elapsed`, the seconds from that date to now (negative for a date ahead of the clock), and
// `interval`, the time the date stands for (until the next reading, the next try, or the end).
// A date ahead of the clock by at most `interval` is believed and keeps its meaning; one further
// ahead was written while the clock ran ahead and was since put right, and is not believed.
bool stored_date_believed(std::int64_t elapsed, std::int64_t interval);
// True once `interval` has passed since the stored date, and at once for a date not believed:
// waiting for it would stop what it schedules until the clock caught up, maybe for years.
bool interval_passed(std::int64_t elapsed, std::int64_t interval);
// The instant interval_passed turns true, from the stored date's `stored` seconds, seen at
// `now`: `now` for a date not believed; held at the 64-bit limit.
std::int64_t interval_end(std::int64_t stored, std::int64_t interval, std::int64_t now);

// Where the current time comes from. The system clock by default; tests install their own.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
};

// The real UTC clock.
const Clock& system_clock();

// A clock that tests set by hand; safe to read from several threads.
class ManualClock : public Clock {
 public:
  explicit ManualClock(Instant start = {});
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  Instant now() const override;
  void set(Instant instant);
  void advance_nanos(std::int64_t nanos);

 private:
  struct State;
  State* state_;
};

// The current instant, from the system clock.
Instant now();

// "YYYY-MM-DDTHH:MM:SS.mmmZ": milliseconds truncated, always three digits.
std::string format_rfc3339_millis(Instant instant);
// The current UTC time in that form.
std::string now_rfc3339();
// "YYYY-MM-DDTHH:MM:SS+00:00", with a fraction only when it is not zero, in 3, 6 or 9 digits.
std::string format_rfc3339_auto(Instant instant);
// "YYYY-MM-DD".
std::string format_date(Instant instant);
// "YYYYMMDDTHHMMSS" followed by the nine nanosecond digits.
std::string format_compact_nanos(Instant instant);
// "YYYY-MM-DD HH:MM:SS" in UTC.
std::string format_date_time(Instant instant);

// A date-time in RFC 3339 form: YYYY-MM-DD, 'T', 't' or a space, HH:MM:SS with second 60
// allowed, an optional fraction of one or more digits (digits past the ninth are ignored),
// and 'Z', 'z' or an offset ±HH:MM up to 23:59. Converted to UTC. Anything else gives nothing.
std::optional<Instant> parse_rfc3339(std::string_view text);

// Days since 1970-01-01 of a civil date, and back.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day);

}  // namespace bw::timeutil
