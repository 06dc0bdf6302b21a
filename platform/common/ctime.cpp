// <time.h>'s date arithmetic: days since 1970 in the Gregorian calendar (a
// leap year every 4 years, but not every 100, yet every 400: 2000 is one,
// 2100 is not), to and from broken-down times. Pure; time() itself is DOS's
// (platform/dos/dostime.cpp).
#include <stdint.h>
#include "../include/time.h"

typedef KB_LIBC_NAME(time_t) time_type;
typedef struct KB_LIBC_NAME(tm) tm_type;

// Days before each month in a common year.
static const uint16_t month_start[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

static int32_t floor_div(int32_t a, int32_t b) { return a / b - (a % b < 0); }

static int leap(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Leap years from year 0 up to y - 1 (any y, negative too).
static int32_t leaps_before(int32_t y)
{
    return floor_div(y - 1, 4) - floor_div(y - 1, 100) + floor_div(y - 1, 400);
}

// Days from 1970-01-01 to 1 January of year y.
static int64_t days_to_year(int32_t y)
{
    return (int64_t)365 * (y - 1970) + (leaps_before(y) - leaps_before(1970));
}

// Years beyond these cannot come back to 1970..2106 by the other fields
// (their days, hours ... reach at most 2^31 days, 5.9 million years).
enum { YEAR_FAR = 10000000 };

extern "C" tm_type *KB_LIBC_NAME(gmtime)(const time_type *t)
{
    static tm_type tm;
    const uint32_t s = (uint32_t)*t;
    const uint32_t days = s / 86400u;
    uint32_t rest = s % 86400u;
    tm.tm_hour = (int)(rest / 3600u);
    rest %= 3600u;
    tm.tm_min = (int)(rest / 60u);
    tm.tm_sec = (int)(rest % 60u);
    tm.tm_wday = (int)((days + 4) % 7);  // 1970-01-01 was a Thursday
    // A year of 365 days at most over-counts: step back from there.
    int32_t y = 1970 + (int32_t)(days / 365u);
    while (days_to_year(y) > (int64_t)days)
        --y;
    const int yday = (int)(days - (uint32_t)days_to_year(y));
    const int feb29 = leap(y);
    int m = 11;
    while (yday < month_start[m] + (m >= 2 ? feb29 : 0))
        --m;
    tm.tm_year = (int)(y - 1900);
    tm.tm_yday = yday;
    tm.tm_mon = m;
    tm.tm_mday = yday - month_start[m] - (m >= 2 ? feb29 : 0) + 1;
    tm.tm_isdst = 0;
    return &tm;
}

extern "C" tm_type *KB_LIBC_NAME(localtime)(const time_type *t) { return KB_LIBC_NAME(gmtime)(t); }

extern "C" time_type KB_LIBC_NAME(mktime)(tm_type *tm)
{
    // The month first brought into 0..11, its excess carried into the year.
    const int32_t mon = (int32_t)tm->tm_mon;
    const int64_t year64 = (int64_t)tm->tm_year + 1900 + floor_div(mon, 12);
    if (year64 < -YEAR_FAR || year64 > YEAR_FAR)
        return (time_type)-1;
    const int32_t y = (int32_t)year64;
    const int32_t m = mon - floor_div(mon, 12) * 12;
    const int64_t days = days_to_year(y) + month_start[m] + (m >= 2 ? leap(y) : 0) + (int64_t)tm->tm_mday - 1;
    const int64_t s = days * 86400 + (int64_t)tm->tm_hour * 3600 + (int64_t)tm->tm_min * 60 + tm->tm_sec;
    if (s < 0 || s >= (int64_t)0xFFFFFFFFu)
        return (time_type)-1;
    const time_type t = (time_type)s;
    *tm = *KB_LIBC_NAME(gmtime)(&t);
    return t;
}
