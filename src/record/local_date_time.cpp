/*
 * Converts between time_t moments and local calendar fields with localtime_r and mktime; each
 * result carries both forms, so addSeconds steps by the moment and converts back under the local
 * rules in force then.
 */
#include "local_date_time.h"

namespace mirvale {

namespace {

LocalDateTime fromTm(const std::tm& tm, std::time_t moment)
{
    // struct tm counts years from 1900 and months from 0, so both are shifted back to calendar
    // values.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, moment};
}

}  // namespace

LocalDateTime localDateTime(std::time_t moment)
{
    std::tm tm {};
    if (!localtime_r(&moment, &tm))
        return {};
    return fromTm(tm, moment);
}

LocalDateTime makeLocalDateTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;  // let the local rules decide whether daylight-saving time applies
    const std::time_t moment = std::mktime(&tm);
    // An unrepresentable date keeps its fields as given, not normalised, with time -1, which
    // addSeconds returns unchanged.
    if (moment == static_cast<std::time_t>(-1))
        return {year, month, day, hour, minute, second, -1};
    return fromTm(tm, moment);
}

LocalDateTime addSeconds(const LocalDateTime& from, std::int64_t seconds)
{
    if (from.time == static_cast<std::time_t>(-1))
        return from;
    return localDateTime(from.time + static_cast<std::time_t>(seconds));
}

}  // namespace mirvale
