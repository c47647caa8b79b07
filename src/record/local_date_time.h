#pragma once
// A local calendar date and clock time, following the C library's local-time rules (TZ,
// including the daylight-saving rule in force at that moment).

#include <cstdint>
#include <ctime>

namespace mirvale {

struct LocalDateTime {
    int year = 0;    // e.g. 2013
    int month = 0;   // 1-12
    int day = 0;     // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::time_t time = -1;  // the same moment in seconds since the epoch; -1 when not representable

    bool operator==(const LocalDateTime&) const = default;
};

// The local date and time of a moment.
LocalDateTime localDateTime(std::time_t moment);

// A local date and time from its fields; fields out of their range carry over as mktime does
// (day 0 is the last day of the month before, second 60 the next minute, ...).
LocalDateTime makeLocalDateTime(int year, int month, int day, int hour, int minute, int second);

// The local date and time `seconds` later (earlier when negative).
LocalDateTime addSeconds(const LocalDateTime& from, std::int64_t seconds);

}  // namespace mirvale
