/*
 * Checks date formatting and parsing at fixed instants under a known time zone, never the real
 * clock. TZ belongs to the whole process, so a shared fixture sets it before each test that
 * depends on it and puts it back afterwards; the aliases of that fixture only give the suites
 * their own names. The instants lie near midnight, New Year or a clock change, where local and UTC
 * dates differ or a day is not 24 hours long. Functions that take a plain number need no zone and
 * use TEST.
 */
#include "base/timefmt.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "base/text.h"

namespace dovrel {
namespace {

// Instants used below, with their local time in Europe/Athens (EET +02:00 in
// winter, EEST +03:00 from the last Sunday of March to the last of October).
constexpr int64_t kWinter = 1700000000;              // 2023-11-15 00:13:20 +02:00 (14th in UTC)
constexpr int64_t kSummer = 1719826496;              // 2024-07-01 12:34:56 +03:00
// Taking 86400 from this gives 23:30 on 30 March, because 31 March had 23 hours. It therefore
// exposes a "yesterday" worked out in seconds.
constexpr int64_t kAfterSpringForward = 1711920600;  // 2024-04-01 00:30 +03:00
constexpr int64_t kNewYear2025 = 1735684200;         // 2025-01-01 00:30 +02:00 (2024 in UTC)

// Runs each test in a fixed zone and restores the caller's TZ afterwards.
class TimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string at once, since the pointer from getenv may not survive the setenv that
    // follows.
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    UseZone("Europe/Athens");
  }
  // An unset TZ and an empty one mean different things to the C library, so a variable that was
  // absent is removed again, not set to "".
  void TearDown() override {
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // Without this the C library could keep the test's zone after the variable has changed back.
    tzset();
  }
  static void UseZone(const char* zone) {
    // The 1 allows an existing value to be overwritten.
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_tz_;
};

using TimeFormat = TimeTest;

TEST_F(TimeFormat, RFC3339CarriesTheLocalOffset) {
  // One instant is read in four zones. Kolkata proves that the minutes of the offset are printed,
  // New York the minus sign, and UTC the switch to "Z".
  const struct {
    const char* zone;
    int64_t ts;
    const char* want;
  } cases[] = {
      {"Europe/Athens", kWinter, "2023-11-15T00:13:20+02:00"},
      {"Europe/Athens", kSummer, "2024-07-01T12:34:56+03:00"},
      {"UTC", kWinter, "2023-11-14T22:13:20Z"},
      {"America/New_York", kWinter, "2023-11-14T17:13:20-05:00"},
      {"Asia/Kolkata", kWinter, "2023-11-15T03:43:20+05:30"},
      {"UTC", 0, "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    // Changing the zone in mid-test works because the formatter rereads TZ on each call.
    UseZone(c.zone);
    EXPECT_EQ(RFC3339(c.ts), c.want) << c.zone;
  }
}

TEST_F(TimeFormat, IsoAndDayAreLocalAndEmptyForZero) {
  EXPECT_EQ(ISO(kWinter), "2023-11-15 00:13");
  EXPECT_EQ(Day(kWinter), "2023-11-15");
  EXPECT_EQ(ISO(kSummer), "2024-07-01 12:34");
  EXPECT_EQ(ISO(0), "");
  EXPECT_EQ(Day(0), "");
  UseZone("UTC");
  EXPECT_EQ(Day(kWinter), "2023-11-14");
  // Only 0 means "no time"; negative timestamps are ordinary moments before 1970.
  EXPECT_EQ(Day(-86400), "1969-12-31");
}

TEST_F(TimeFormat, LocalClockNamesTheZoneAndWeekdayOfTheMoment) {
  ClockFace winter = LocalClock(kWinter);
  EXPECT_EQ(winter.day, "2023-11-15");
  EXPECT_EQ(winter.time, "00:13:20");
  EXPECT_EQ(winter.zone, "EET");
  EXPECT_EQ(winter.weekday, "Wednesday");
  EXPECT_EQ(winter.hour, 0);
  ClockFace summer = LocalClock(kSummer);
  EXPECT_EQ(summer.zone, "EEST");
  EXPECT_EQ(summer.weekday, "Monday");
  EXPECT_EQ(summer.hour, 12);
  UseZone("UTC");
  // 00:13 on Wednesday in Athens is 22:13 on Tuesday in UTC, so the weekday has to come from local
  // time.
  EXPECT_EQ(LocalClock(kWinter).weekday, "Tuesday");
  EXPECT_EQ(LocalClock(kWinter).zone, "UTC");
}

TEST(TimeDayPart, HourBoundaries) {
  // Both edges of each part of the day are listed, so a bound moved by one hour fails a row.
  const struct {
    int hour;
    const char* part;
  } cases[] = {{0, "night"},      {4, "night"},      {5, "morning"},  {11, "morning"},
               {12, "afternoon"}, {17, "afternoon"}, {18, "evening"}, {21, "evening"},
               {22, "night"},     {23, "night"}};
  for (const auto& c : cases) EXPECT_EQ(DayPart(c.hour), c.part) << c.hour;
}

using TimeParseDate = TimeTest;

TEST_F(TimeParseDate, AcceptedForms) {
  // Each row brings its own now, because short dates and words depend on it: "29/02" passes here
  // with kSummer, in leap year 2024.
  const struct {
    const char* in;
    int64_t now;
    const char* want;
  } cases[] = {
      {"", kWinter, ""},
      {" \t\n", kWinter, ""},
      {"2024-07-22", kWinter, "2024-07-22"},
      {"22/07/2026", kWinter, "2026-07-22"},
      {"22-07-2026", kWinter, "2026-07-22"},
      {"2026/07/22", kWinter, "2026-07-22"},
      {"  2024-01-05\n", kWinter, "2024-01-05"},
      {"\u00a02024-01-05\u3000", kWinter, "2024-01-05"},
      {"2024-02-29", kWinter, "2024-02-29"},
      {"2000-02-29", kWinter, "2000-02-29"},
      {"29/02/2024", kWinter, "2024-02-29"},
      {"22/07", kWinter, "2023-07-22"},
      {"22-07", kSummer, "2024-07-22"},
      {"29/02", kSummer, "2024-02-29"},
      // The current year is the local one, already 2025 in Athens.
      {"22/07", kNewYear2025, "2025-07-22"},
      // Today is the local date, already the 15th in Athens.
      {"today", kWinter, "2023-11-15"},
      {"TODAY", kWinter, "2023-11-15"},
      {"σήμερα", kWinter, "2023-11-15"},
      {"σημερα", kWinter, "2023-11-15"},
      {"Σήμερα", kWinter, "2023-11-15"},
      {"yesterday", kWinter, "2023-11-14"},
      {"Yesterday ", kWinter, "2023-11-14"},
      {"Χθες", kWinter, "2023-11-14"},
      {"χθες", kSummer, "2024-06-30"},
      {"yesterday", kNewYear2025, "2024-12-31"},
      // The day before 1 April is 31 March although that day had 23 hours.
      {"yesterday", kAfterSpringForward, "2024-03-31"},
  };
  for (const auto& c : cases) {
    Result<std::string> got = ParseDate(c.in, "--date", c.now);
    // ASSERT and not EXPECT, since the next line dereferences the result.
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST_F(TimeParseDate, RefusedTextsNameTheOptionAndTheUntrimmedText) {
  // Some rows fail for reasons that are easy to miss. "07/22" would need a month 22. The capitals
  // "ΧΘΕΣ" lower to an ordinary sigma at the end, not the final form the accepted word has. Digits
  // of other scripts do not count as digits.
  const char* const cases[] = {
      "2024-2-5",   " 2024-2-5 ", "ΧΘΕΣ",        "2023-02-29",       "1900-02-29",
      "30/02/2024", "2024-13-01", "00/01/2024",  "2024-01-00",       "22/07/26",
      "07/22",      "29/02",      "2024-07-22x", "2024-07-22 10:00", "22.07.2024",
      "tomorrow",   "+202-01-01", "22/07/",      "2024/07",          "١٢/٠٧/٢٠٢٤",
  };
  for (const char* in : cases) {
    Result<std::string> got = ParseDate(in, "--since", kWinter);  // 2023: not a leap year
    ASSERT_FALSE(got.has_value()) << in << " gave " << *got;
    // Compares the whole message; the row " 2024-2-5 " shows that the blanks typed by the user are
    // kept in it.
    EXPECT_EQ(
        got.error().message(),
        fmt::format("could not read --since {}. Use 2026-07-22, 22/07/2026 or 22/07", Repr(in)));
  }
}

using TimeDayToTS = TimeTest;

TEST_F(TimeDayToTS, LocalMidnight) {
  // Both clock changes come after midnight, so each of those days starts with the old offset: 31
  // March at +02:00, 27 October at +03:00.
  const struct {
    const char* day;
    int64_t want;
  } cases[] = {
      {"", 0},
      {"2024-01-01", 1704060000},  // 2023-12-31T22:00Z
      {"2024-03-31", 1711836000},  // summer time begins at 03:00 that day
      {"2024-10-27", 1729976400},  // summer time ends at 04:00 that day
  };
  for (const auto& c : cases) {
    Result<int64_t> got = DayToTS(c.day);
    ASSERT_TRUE(got.has_value()) << c.day;
    EXPECT_EQ(*got, c.want) << c.day;
  }
}

TEST_F(TimeDayToTS, DaysAroundClockChangesAreShortOrLong) {
  // A refused day becomes -1, and the difference then matches none of the expected lengths.
  const auto ts = [](const char* day) { return DayToTS(day).value_or(-1); };
  EXPECT_EQ(ts("2024-04-01") - ts("2024-03-31"), 23 * 3600);
  EXPECT_EQ(ts("2024-10-28") - ts("2024-10-27"), 25 * 3600);
  EXPECT_EQ(ts("2024-07-02") - ts("2024-07-01"), 24 * 3600);
}

TEST_F(TimeDayToTS, RoundTripsThroughDayForEveryDayOfALeapYear) {
  using namespace std::chrono;
  // sys_days steps through calendar days with no zone involved, so the loop visits each of the 366
  // dates once whatever the clocks do.
  for (sys_days d = sys_days{2024y / January / 1}; d < sys_days{2025y / January / 1};
       d += days{1}) {
    const year_month_day ymd{d};
    const std::string day =
        fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(ymd.year()),
                    static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    Result<int64_t> ts = DayToTS(day);
    ASSERT_TRUE(ts.has_value()) << day;
    // ISO is used because it shows the time too: a result an hour late would still give the right
    // day.
    EXPECT_EQ(ISO(*ts), day + " 00:00");
  }
}

TEST_F(TimeDayToTS, MidnightSkippedByTheZoneGivesTheDaysFirstInstant) {
  UseZone("America/Havana");  // clocks went from 00:00 to 01:00 on 2024-03-10
  Result<int64_t> ts = DayToTS("2024-03-10");
  ASSERT_TRUE(ts.has_value());
  // Midnight did not exist that day. The answer has to stay inside the day asked for, not fall
  // back to 23:00 on the 9th.
  EXPECT_EQ(ISO(*ts), "2024-03-10 01:00");
}

TEST_F(TimeDayToTS, RefusesWhatIsNotACalendarDay) {
  // Stricter than ParseDate, which accepts "22/07/2024", "today" and surrounding blanks; user
  // input has to pass through there first.
  for (const char* day : {"2024-2-5", "2023-02-29", "22/07/2024", " 2024-01-01", "today"}) {
    EXPECT_FALSE(DayToTS(day).has_value()) << day;
  }
}

TEST(TimeHumanGap, Boundaries) {
  // Pairs such as 89 and 90, or 5399 and 5400, sit on either side of a change of unit. A negative
  // gap, from a time later than now, reads as "just now".
  const struct {
    int64_t seconds;
    const char* want;
  } cases[] = {
      {-3600, "just now"},
      {0, "just now"},
      {89, "just now"},
      {90, "1m ago"},
      {5399, "89m ago"},
      {5400, "1h ago"},
      {35 * 3600 + 59 * 60, "35h ago"},
      {36 * 3600, "1d ago"},
      {47 * 3600, "1d ago"},
      {48 * 3600, "2d ago"},
      {400 * 86400, "400d ago"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HumanGap(c.seconds), c.want) << c.seconds;
  }
}

}  // namespace
}  // namespace dovrel
