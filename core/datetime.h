// Date-time values: a signed 64-bit count of milliseconds since 1900-01-01 00:00:00.000
// on a simplified calendar in which every month has 31 days and every year 12 months
// (372 days). Encoding and decoding are plain integer arithmetic: no month lengths, no
// leap years. Impossible dates (a 31st of a 30-day month) are carried as they are and
// normalised only when a value is converted to a real calendar by `to_tm`.
//
// No time zone is stored: values are local time. Values before 1900 are negative.
// The same 8-byte count is what archives and the engine's date fields store.
#pragma once

#include <compare>
#include <cstdint>
#include <ctime>

namespace sunvex {

inline constexpr int64_t kMsPerSecond = 1000;
inline constexpr int64_t kMsPerMinute = 60 * kMsPerSecond;   // 60,000
inline constexpr int64_t kMsPerHour = 60 * kMsPerMinute;     // 3,600,000
inline constexpr int64_t kMsPerDay = 24 * kMsPerHour;        // 86,400,000
inline constexpr int64_t kMsPerMonth = 31 * kMsPerDay;       // 2,678,400,000
inline constexpr int64_t kMsPerYear = 12 * kMsPerMonth;      // 32,140,800,000

// The millisecond count of a date on the 372-day calendar. `month0` and `day0` count
// from 0 (0-11 and 0-30). Fields outside their ranges are not rejected: they simply
// carry into the next larger unit, as the formula does.
int64_t datetime_encode(int year, int month0, int day0, int hour, int minute, int second,
                        int millisecond);

struct datetime_t {
  int64_t value = 0;  // milliseconds since 1900 on the 372-day calendar

  constexpr datetime_t() = default;
  // `month` 1-12, `day` 1-31.
  datetime_t(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
             int millisecond = 0);
  static constexpr datetime_t from_value(int64_t ms) {
    datetime_t d;
    d.value = ms;
    return d;
  }

  // The local time now, to the second: milliseconds are always 0.
  static datetime_t now();

  // The value modulo one year, taken non-negative (0 .. kMsPerYear - 1).
  int64_t ms_of_year() const;

  int year() const;  // rounds down for negative values that are not whole years
  int month() const;        // 1-12
  int day() const;          // 1-31
  int hour() const;         // 0-23
  int minute() const;       // 0-59
  int second() const;       // 0-59
  int millisecond() const;  // 0-999

  // Fills `out` with the date and time (all other fields cleared, tm_isdst 0) and has
  // the C library normalise it into a real calendar date: a 31st of a 30-day month
  // becomes the 1st of the next month, and the week day and year day are filled in.
  // The normalisation is pure calendar arithmetic and does not depend on the time
  // zone, so the hour never moves across a daylight-saving change.
  void to_tm(std::tm* out) const;

  friend constexpr auto operator<=>(const datetime_t&, const datetime_t&) = default;
};

}  // namespace sunvex
