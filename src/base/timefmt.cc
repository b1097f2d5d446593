/*
 * Turns epoch seconds into local dates and clock texts, and user dates back into epoch seconds.
 * Formatting goes through LocalTm, which picks up the current TZ at each call. Parsing goes
 * through MatchLayout, which checks both the shape and the calendar; ParseDate reduces what the
 * user typed to YYYY-MM-DD, the one form DayToTS reads. "No date" travels as "" in day texts and
 * as 0 in timestamps, and ParseDate, DayToTS, ISO and Day keep to that pairing, while RFC3339
 * prints 0 as a real instant.
 */
#include "base/timefmt.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "base/text.h"
#include "base/unicode.h"

namespace dovrel {
namespace {

using std::chrono::year_month_day;

// The broken-down local time of `ts`. tzset() first so that the zone follows
// TZ as it is now (glibc's localtime_r reads it only once otherwise).
std::tm LocalTm(int64_t ts) {
  tzset();
  const auto t = static_cast<std::time_t>(ts);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// std::tm counts years from 1900 and months from 0: 15 November 2023 arrives as 123, 10, 15.
year_month_day LocalDate(int64_t ts) {
  const std::tm tm = LocalTm(ts);
  return year_month_day{std::chrono::year{tm.tm_year + 1900},
                        std::chrono::month{static_cast<unsigned>(tm.tm_mon + 1)},
                        std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
}

// The zero padding is what lets DayToTS read the result back: 5 January must be "01-05", not
// "1-5".
std::string FormatDay(const year_month_day& date) {
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

// Matches `text` against a layout such as "DD/MM/YYYY", where Y, M and D each
// stand for exactly one ASCII digit and every other character must appear as
// it is. The whole text must match and the date must exist on the calendar.
std::optional<year_month_day> MatchLayout(std::string_view text, std::string_view layout) {
  // Equal length keeps text[i] in bounds below and already refuses "2024-2-5", 8 bytes against 10.
  if (text.size() != layout.size()) return std::nullopt;
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  for (size_t i = 0; i < layout.size(); ++i) {
    const char want = layout[i];
    const char got = text[i];
    if (want != 'Y' && want != 'M' && want != 'D') {
      if (got != want) return std::nullopt;
      continue;
    }
    // A sign is refused here: "+202-01-01" has the right length but fails at its first byte.
    if (got < '0' || got > '9') return std::nullopt;
    const int digit = got - '0';
    // Digits build up from the left, so "07" goes 0, then 7, and the fields may stand in any order
    // in the layout.
    if (want == 'Y') year = year * 10 + digit;
    if (want == 'M') month = month * 10 + static_cast<unsigned>(digit);
    if (want == 'D') day = day * 10 + static_cast<unsigned>(digit);
  }
  const year_month_day date{std::chrono::year{year}, std::chrono::month{month},
                            std::chrono::day{day}};
  // chrono will hold 30 February or month 13 without complaint; ok() is the calendar check. Two
  // digits reach at most 99, so month and day do not wrap in their chrono types.
  if (!date.ok()) return std::nullopt;
  return date;
}

// Full dates, tried in this order.
constexpr std::string_view kFullLayouts[] = {"YYYY-MM-DD", "DD/MM/YYYY", "DD-MM-YYYY",
                                             "YYYY/MM/DD"};

std::optional<year_month_day> MatchFullDate(std::string_view text) {
  // The separators differ in kind or position, so no text fits two layouts and the order cannot
  // change the result.
  for (std::string_view layout : kFullLayouts) {
    if (auto date = MatchLayout(text, layout)) return date;
  }
  return std::nullopt;
}

// "22/07" and "22-07" name that day of the current year.
std::optional<year_month_day> MatchDayMonth(std::string_view text, std::chrono::year year) {
  const std::string year_text = fmt::format("{:04d}", static_cast<int>(year));
  // "22-07" first becomes "22-07/2023", which fails at the dash, and then "22-07-2023", which
  // matches. With the year added, 29/02 is accepted only in a leap year.
  if (auto date = MatchLayout(fmt::format("{}/{}", text, year_text), "DD/MM/YYYY")) return date;
  return MatchLayout(fmt::format("{}-{}", text, year_text), "DD-MM-YYYY");
}

}  // namespace

std::string RFC3339(int64_t ts) {
  const std::tm tm = LocalTm(ts);
  std::string zone = "Z";
  if (tm.tm_gmtoff != 0) {
    // The sign is taken apart first so that hours and minutes come from the magnitude: -18000 s
    // gives 300 minutes and "-05:00", 19800 s gives 330 and "+05:30".
    const long minutes = std::labs(tm.tm_gmtoff) / 60;
    zone = fmt::format("{}{:02d}:{:02d}", tm.tm_gmtoff < 0 ? '-' : '+', minutes / 60, minutes % 60);
  }
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
}

std::string ISO(int64_t ts) {
  if (ts == 0) return "";
  const std::tm tm = LocalTm(ts);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min);
}

std::string Day(int64_t ts) {
  if (ts == 0) return "";
  return FormatDay(LocalDate(ts));
}

Result<std::string> ParseDate(std::string_view text, std::string_view option, int64_t now) {
  const std::string_view trimmed = TrimSpace(text);
  // Blank input is a success with no date, not an error.
  if (trimmed.empty()) return "";
  const year_month_day today = LocalDate(now);
  // Lowering leaves accents alone, hence the two spellings of the Greek word for today.
  const std::string word = LowerSimple(trimmed);
  if (word == "today" || word == "σήμερα" || word == "σημερα") return FormatDay(today);
  if (word == "yesterday" || word == "χθες") {
    // On the calendar, not now minus 24 hours: days around a clock change
    // are 23 or 25 hours long.
    return FormatDay(year_month_day{std::chrono::sys_days{today} - std::chrono::days{1}});
  }
  if (auto date = MatchFullDate(trimmed)) return FormatDay(*date);
  if (auto date = MatchDayMonth(trimmed, today.year())) return FormatDay(*date);
  // Quotes the text as typed, blanks included, not the trimmed form.
  return Fail("could not read {} {}. Use 2026-07-22, 22/07/2026 or 22/07", option, Repr(text));
}

Result<int64_t> DayToTS(std::string_view day) {
  if (day.empty()) return 0;
  const std::optional<year_month_day> date = MatchLayout(day, "YYYY-MM-DD");
  if (!date) return Fail("invalid day {}: want YYYY-MM-DD", Repr(day));
  std::tm tm{};
  tm.tm_year = static_cast<int>(date->year()) - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(date->month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(date->day()));
  tm.tm_isdst = -1;  // let the zone decide whether summer time applies
  // The hour fields are still zero, so this asks for local midnight. mktime sets the zone from TZ
  // as tzset does, so no call is needed here.
  return static_cast<int64_t>(std::mktime(&tm));
}

ClockFace LocalClock(int64_t ts) {
  static constexpr std::string_view kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};
  const std::tm tm = LocalTm(ts);
  ClockFace clock;
  clock.day = fmt::format("{:04d}-{:02d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  clock.time = fmt::format("{:02d}:{:02d}:{:02d}", tm.tm_hour, tm.tm_min, tm.tm_sec);
  clock.zone = tm.tm_zone != nullptr ? tm.tm_zone : "";
  // tm_wday counts from Sunday as 0, which fixes the order of the table.
  clock.weekday = kWeekdays[tm.tm_wday % 7];
  clock.hour = tm.tm_hour;
  return clock;
}

std::string_view DayPart(int hour) {
  if (hour >= 5 && hour <= 11) return "morning";
  if (hour >= 12 && hour <= 17) return "afternoon";
  if (hour >= 18 && hour <= 21) return "evening";
  // Catches both ends of the night, and any number outside 0 to 23.
  return "night";
}

std::string HumanGap(int64_t seconds) {
  if (seconds < 90) return "just now";
  if (seconds / 60 < 90) return fmt::format("{}m ago", seconds / 60);
  // Tested before the hours so that they stop at 35: 36 hours is 129600 s, which divides down to
  // "1d ago". Divisions drop the remainder, so 47 hours is also one day.
  if (seconds / 3600 >= 36) return fmt::format("{}d ago", seconds / 86400);
  return fmt::format("{}h ago", seconds / 3600);
}

std::string FileStamp(int64_t ts) {
  // Day and time come from one conversion, so they describe the same moment: "2023-11-15" and
  // "00:13:20" become "20231115-001320".
  const ClockFace c = LocalClock(ts);
  std::string stamp;
  for (char ch : c.day) {
    if (ch != '-') stamp += ch;
  }
  stamp += '-';
  for (char ch : c.time) {
    if (ch != ':') stamp += ch;
  }
  return stamp;
}

}  // namespace dovrel
