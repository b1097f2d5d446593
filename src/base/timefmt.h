// Timestamps and calendar days. Timestamps are whole seconds since the Unix
// epoch; days are "YYYY-MM-DD"; both are read and written in the machine's
// local time zone (TZ).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace dovrel {

// Local time in RFC 3339 with whole seconds and the zone offset
// ("2025-03-01T14:05:09+01:00", or "...Z" at offset zero).
std::string RFC3339(int64_t ts);

// Local "YYYY-MM-DD HH:MM"; "" for 0.
std::string ISO(int64_t ts);
// Local "YYYY-MM-DD"; "" for 0.
std::string Day(int64_t ts);

// Reads a user's date. Accepts "today"/"σήμερα"/"σημερα", "yesterday"/"χθες"
// (any case), YYYY-MM-DD, DD/MM/YYYY, DD-MM-YYYY, YYYY/MM/DD, and DD/MM or
// DD-MM in the current year. Returns the day as YYYY-MM-DD, "" for blank
// input, or the error "could not read <option> <text>. Use ...". "today"
// and the current year are those of `now`.
Result<std::string> ParseDate(std::string_view text, std::string_view option, int64_t now);

// Local midnight of a YYYY-MM-DD day; 0 for "".
Result<int64_t> DayToTS(std::string_view day);

// The local wall clock at one moment, in the pieces the session texts show.
struct ClockFace {
  std::string day;      // "2025-03-14"
  std::string time;     // "09:26:53"
  std::string zone;     // the zone abbreviation, "CET"
  std::string weekday;  // full English name, "Friday"
  int hour = 0;         // 0 to 23
};
ClockFace LocalClock(int64_t ts);

// Local "YYYYMMDD-HHMMSS": the stamp in the names of dump files.
std::string FileStamp(int64_t ts);

// "night" for hours 0 to 4 and 22 to 23, "morning" 5 to 11, "afternoon"
// 12 to 17, "evening" 18 to 21.
std::string_view DayPart(int hour);

// "just now", "12m ago", "5h ago", "3d ago" for a number of seconds.
std::string HumanGap(int64_t seconds);

}  // namespace dovrel
