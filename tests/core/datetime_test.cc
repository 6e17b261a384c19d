// test-label: core
#include "core/datetime.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

using sunvex::datetime_encode;
using sunvex::datetime_t;

// Sets TZ for the lifetime of the object and restores the previous setting.
class ScopedTimeZone {
 public:
  // The old value is copied into a string because the pointer from getenv may stop being valid
  // once setenv changes the environment.
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
    // setenv alone does not oblige the C library to reread the zone; localtime_r, for example,
    // need not do so. tzset makes the change take effect at once.
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    // had_ separates a TZ that was set to an empty text from one that was not set at all. The two
    // can mean different zones, so the second is restored by removing the variable.
    if (had_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// Month and day count from 1 here, as the accessors of datetime_t do, while datetime_encode counts
// both from 0.
struct Fields {
  int year, month, day, hour, minute, second, millisecond;
};

void expect_fields(const datetime_t& d, const Fields& f, const std::string& what) {
  EXPECT_EQ(d.year(), f.year) << what;
  EXPECT_EQ(d.month(), f.month) << what;
  EXPECT_EQ(d.day(), f.day) << what;
  EXPECT_EQ(d.hour(), f.hour) << what;
  EXPECT_EQ(d.minute(), f.minute) << what;
  EXPECT_EQ(d.second(), f.second) << what;
  EXPECT_EQ(d.millisecond(), f.millisecond) << what;
}

// A month is 31 days of 86'400'000 ms, so 2'678'400'000, and a year is twelve of those, or 372
// days. The hexadecimal line states the same year length a second time.
TEST(DateTime, UnitsOfThe372DayCalendar) {
  EXPECT_EQ(sunvex::kMsPerMonth, 2'678'400'000);
  EXPECT_EQ(sunvex::kMsPerYear, 32'140'800'000);
  EXPECT_EQ(sunvex::kMsPerYear, 0x77BBDB000);
}

TEST(DateTime, EncodeAndDecode) {
  struct Case {
    const char* name;
    int year, month0, day0, hour, minute, second, ms;
    int64_t value;
    Fields fields;
  };
  // 31 February 2021 is 121 years, one month and 30 days after the epoch: 3'889'036'800'000 +
  // 2'678'400'000 + 2'592'000'000 = 3'894'307'200'000. Negative values must round down: -1 belongs
  // to 1899, and -32'140'800'001 lies one step before 1899 and so in 1898. Truncating division
  // would put both one year too late.
  const Case cases[] = {
      {"epoch", 1900, 0, 0, 0, 0, 0, 0, 0, {1900, 1, 1, 0, 0, 0, 0}},
      {"one year", 1901, 0, 0, 0, 0, 0, 0, 32'140'800'000, {1901, 1, 1, 0, 0, 0, 0}},
      {"one month", 1900, 1, 0, 0, 0, 0, 0, 2'678'400'000, {1900, 2, 1, 0, 0, 0, 0}},
      {"last millisecond of 2000", 2000, 11, 30, 23, 59, 59, 999, 3'246'220'799'999,
       {2000, 12, 31, 23, 59, 59, 999}},
      {"31 February 2021", 2021, 1, 30, 0, 0, 0, 0, 3'894'307'200'000,
       {2021, 2, 31, 0, 0, 0, 0}},
      {"one millisecond before 1900", 1899, 11, 30, 23, 59, 59, 999, -1,
       {1899, 12, 31, 23, 59, 59, 999}},
      {"whole year before 1900", 1899, 0, 0, 0, 0, 0, 0, -32'140'800'000,
       {1899, 1, 1, 0, 0, 0, 0}},
      {"just before a whole negative year", 1898, 11, 30, 23, 59, 59, 999,
       -32'140'800'001, {1898, 12, 31, 23, 59, 59, 999}},
      {"hour 24 carries into the next day", 2012, 2, 4, 24, 0, 0, 0,
       datetime_encode(2012, 2, 5, 0, 0, 0, 0), {2012, 3, 6, 0, 0, 0, 0}},
      {"day 32 carries into the next month", 2021, 1, 31, 0, 0, 0, 0,
       datetime_encode(2021, 2, 0, 0, 0, 0, 0), {2021, 3, 1, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const int64_t v =
        datetime_encode(c.year, c.month0, c.day0, c.hour, c.minute, c.second, c.ms);
    EXPECT_EQ(v, c.value) << c.name;
    expect_fields(datetime_t::from_value(v), c.fields, c.name);
    // The remainder within the year stays non-negative even before 1900. For -1 the year is 1899,
    // so the expected value is -1 + 32'140'800'000 = 32'140'799'999.
    EXPECT_EQ(datetime_t::from_value(v).ms_of_year(),
              v - (static_cast<int64_t>(c.fields.year) - 1900) * sunvex::kMsPerYear)
        << c.name;
  }
}

TEST(DateTime, ConstructorCountsMonthAndDayFromOne) {
  // The same instant takes 12 and 31 here but 11 and 30 in datetime_encode. Mixing the two
  // conventions shifts a date by a month and a day.
  const datetime_t d(2000, 12, 31, 23, 59, 59, 999);
  EXPECT_EQ(d.value, datetime_encode(2000, 11, 30, 23, 59, 59, 999));
  EXPECT_EQ(datetime_t(1900, 1, 1).value, 0);
  EXPECT_EQ(datetime_t().value, 0);
  EXPECT_LT(datetime_t(2012, 3, 5), datetime_t(2012, 3, 5, 0, 0, 0, 1));
  EXPECT_EQ(datetime_t(2012, 3, 5, 14, 7, 9, 250), datetime_t(2012, 3, 5, 14, 7, 9, 250));
}

TEST(DateTime, ExtremeValuesDecodeWithoutOverflow) {
  // Stored values are outside input: the whole 64-bit range must decode.
  const datetime_t lo = datetime_t::from_value(INT64_MIN);
  const datetime_t hi = datetime_t::from_value(INT64_MAX);
  // Integer division truncates toward zero, and INT64_MIN is no multiple of the year length, so
  // the extra -1 turns the quotient into the floor. The maximum is positive and needs no such
  // step.
  EXPECT_EQ(lo.year(), static_cast<int>(INT64_MIN / sunvex::kMsPerYear - 1 + 1900));
  EXPECT_EQ(hi.year(), static_cast<int>(INT64_MAX / sunvex::kMsPerYear + 1900));
  EXPECT_GE(lo.ms_of_year(), 0);
  EXPECT_LT(hi.ms_of_year(), sunvex::kMsPerYear);
  // Each larger unit is a multiple of 1000 ms, so the millisecond is simply the value modulo 1000,
  // here 807.
  EXPECT_EQ(hi.millisecond(), INT64_MAX % 1000);
}

TEST(DateTime, EncodeOfHugeFieldsWrapsInsteadOfOverflowing) {
  // A year read from text may be anything; the result wraps modulo 2^64.
  const unsigned __int128 days = (static_cast<unsigned __int128>(INT_MAX) - 1900) * 372;
  // The exact product is about 6.9e19, more than 2^64, so it is formed in 128 bits. The cast to
  // uint64_t keeps the low 64 bits, which are then read as signed.
  const auto expected = static_cast<int64_t>(static_cast<uint64_t>(days * 86'400'000));
  EXPECT_EQ(datetime_encode(INT_MAX, 0, 0, 0, 0, 0, 0), expected);
  // No result is compared here. The call only drives each field to its minimum, where signed
  // arithmetic would overflow and a sanitizer build would report it.
  datetime_encode(INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN);
}

// These are calendar values: year in full and mon from 1, but wday from 0 for Sunday and yday from
// 0 for 1 January, as in std::tm.
struct TmCase {
  const char* name;
  datetime_t value;
  int year, mon, mday, hour, min, sec, wday, yday;
};

void expect_tm(const TmCase& c) {
  std::tm t;
  // The fill pattern makes a member that to_tm leaves unwritten show up as a wrong number instead
  // of a lucky zero.
  std::memset(&t, 0x5A, sizeof t);
  c.value.to_tm(&t);
  EXPECT_EQ(t.tm_year, c.year - 1900) << c.name;
  EXPECT_EQ(t.tm_mon, c.mon - 1) << c.name;
  EXPECT_EQ(t.tm_mday, c.mday) << c.name;
  EXPECT_EQ(t.tm_hour, c.hour) << c.name;
  EXPECT_EQ(t.tm_min, c.min) << c.name;
  EXPECT_EQ(t.tm_sec, c.sec) << c.name;
  EXPECT_EQ(t.tm_wday, c.wday) << c.name;
  EXPECT_EQ(t.tm_yday, c.yday) << c.name;
  EXPECT_EQ(t.tm_isdst, 0) << c.name;
}

// February 2021 has 28 days, so its day 31 is three days over and lands on 3 March, yday 31 + 28 +
// 2 = 61. In 2020 the overshoot is two days, giving 2 March with the same yday.
const TmCase kTmCases[] = {
    {"31 February normalises to 3 March", datetime_t(2021, 2, 31), 2021, 3, 3, 0, 0, 0, 3, 61},
    {"31 April becomes 1 May", datetime_t(2021, 4, 31, 8, 15, 30), 2021, 5, 1, 8, 15, 30, 6,
     120},
    {"31 February of a leap year", datetime_t(2020, 2, 31), 2020, 3, 2, 0, 0, 0, 1, 61},
    {"a real date keeps its fields", datetime_t(2000, 12, 31, 23, 59, 59, 999), 2000, 12, 31,
     23, 59, 59, 0, 365},
    {"a summer evening", datetime_t(2021, 7, 1, 23, 30), 2021, 7, 1, 23, 30, 0, 4, 181},
    {"before 1900", datetime_t(1899, 12, 31, 12), 1899, 12, 31, 12, 0, 0, 0, 364},
};

TEST(DateTime, ToTmNormalisesTheCalendar) {
  ScopedTimeZone utc("UTC");
  for (const auto& c : kTmCases) expect_tm(c);
}

TEST(DateTime, ToTmIgnoresDaylightSavingOfTheLocalZone) {
  // Central European time with summer time; a POSIX rule needs no zone files. Read as
  // standard time, 23:30 on 1 July would come back as 00:30 on 2 July.
  ScopedTimeZone cet("CET-1CEST,M3.5.0,M10.5.0/3");
  for (const auto& c : kTmCases) expect_tm(c);
}

TEST(DateTime, NowIsLocalTimeToTheSecond) {
  ScopedTimeZone utc("UTC");
  // The clock may move on to another second around now(), so the result is bracketed by two reads
  // instead of compared with one.
  const time_t before = time(nullptr);
  const datetime_t now = datetime_t::now();
  const time_t after = time(nullptr);
  EXPECT_EQ(now.millisecond(), 0);

  // Compare on the real calendar: the 372-day value of a UTC time between the two reads.
  const auto encode = [](time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    // tm_mon already counts from 0 but tm_mday from 1, so only the day is reduced. Real dates keep
    // their order in the 372-day count, which is what lets the bounds be compared as plain
    // numbers.
    return datetime_encode(tm.tm_year + 1900, tm.tm_mon, tm.tm_mday - 1, tm.tm_hour,
                           tm.tm_min, tm.tm_sec, 0);
  };
  EXPECT_GE(now.value, encode(before));
  EXPECT_LE(now.value, encode(after));
  EXPECT_GE(now.year(), 2024);
}

}  // namespace
