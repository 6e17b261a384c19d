#include "core/datetime.h"

#include <time.h>

namespace sunvex {

namespace {

// Division rounding down, for a positive divisor.
int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

}  // namespace

int64_t datetime_encode(int year, int month0, int day0, int hour, int minute, int second,
                        int millisecond) {
  // Carried in 64 bits, so fields out of their ranges carry into the next unit instead
  // of overflowing a 32-bit part. Unsigned arithmetic makes values beyond the 64-bit
  // range (years past about 290 million, say from a parsed text) wrap around instead
  // of being undefined; in range the result is the same.
  const auto u = [](int v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); };
  const uint64_t days = (u(year) - 1900) * 372 + u(month0) * 31 + u(day0);
  const uint64_t seconds = ((days * 24 + u(hour)) * 60 + u(minute)) * 60 + u(second);
  return static_cast<int64_t>(seconds * 1000 + u(millisecond));
}

datetime_t::datetime_t(int year, int month, int day, int hour, int minute, int second,
                       int millisecond)
    : value(datetime_encode(year, month - 1, day - 1, hour, minute, second, millisecond)) {}

datetime_t datetime_t::now() {
  const time_t t = time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return from_value(datetime_encode(local.tm_year + 1900, local.tm_mon, local.tm_mday - 1,
                                    local.tm_hour, local.tm_min, local.tm_sec, 0));
}

int64_t datetime_t::ms_of_year() const {
  const int64_t r = value % kMsPerYear;
  return r < 0 ? r + kMsPerYear : r;
}

int datetime_t::year() const { return static_cast<int>(floor_div(value, kMsPerYear) + 1900); }
int datetime_t::month() const { return static_cast<int>(ms_of_year() / kMsPerMonth + 1); }
int datetime_t::day() const {
  return static_cast<int>(ms_of_year() % kMsPerMonth / kMsPerDay + 1);
}
int datetime_t::hour() const { return static_cast<int>(ms_of_year() % kMsPerDay / kMsPerHour); }
int datetime_t::minute() const {
  return static_cast<int>(ms_of_year() % kMsPerHour / kMsPerMinute);
}
int datetime_t::second() const {
  return static_cast<int>(ms_of_year() % kMsPerMinute / kMsPerSecond);
}
int datetime_t::millisecond() const { return static_cast<int>(ms_of_year() % kMsPerSecond); }

void datetime_t::to_tm(std::tm* out) const {
  *out = std::tm{};
  out->tm_year = year() - 1900;
  out->tm_mon = month() - 1;
  out->tm_mday = day();
  out->tm_hour = hour();
  out->tm_min = minute();
  out->tm_sec = second();
  out->tm_isdst = 0;
  // timegm normalises the fields like mktime but as plain calendar arithmetic: with
  // mktime and tm_isdst 0 a summer time in a daylight-saving zone would be read as
  // standard time and come back an hour later (23:30 would even become the next day).
  timegm(out);
}

}  // namespace sunvex
